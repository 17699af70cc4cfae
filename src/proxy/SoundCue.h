#pragma once

#include <QString>

struct ProxyContext;

// A cue name in its normal form: surrounding blanks removed, every "/" turned into "\", ASCII
// letters in lower case, ".wav" appended unless already there. The backslash form is the one
// sent to teammates and shown in every text.
QString NormaliseCueName(const QString& name);

// Whether a normalised cue name may be looked up and handed to the game's console.
bool IsSafeCueName(const QString& normalised);

// Plays a WAV cue named by a relative path under the program's "sound" folder or the game's
// "baseq2/sound" folder: inside the game (a queued "play" command) while in a game with external
// sound off, otherwise on the desktop first with the game command as the fallback. A cue found in
// neither folder draws an error line in the game console.
void PlaySoundCue(ProxyContext& ctx, const QString& name);
