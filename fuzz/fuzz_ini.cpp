// The ini reader over a hand-edited vx.ini: every key of the settings is read, the file written
// back unchanged must keep every byte, and a value written must read back.
#include "platform/IniFile.h"

#include <cstdlib>

namespace {

struct Key {
    const char* section;
    const char* key;
};

const Key kKeys[] = {{"User", "NICK"},       {"User", "TTS"},           {"User", "PASS"},
                     {"User", "LISTEN"},     {"User", "LASTMOTD"},      {"Server", "ADDR"},
                     {"Server", "PORT"},     {"Paths", "Q2PATH"},       {"Paths", "Q2CMD"},
                     {"Client", "SAY_TEAM"}, {"Client", "CENTERPRINT"}, {"Client", "IRC"},
                     {"Client", "EXTSOUND"}, {"Client", "SPAMGUARD"},   {"Client", "NICKSCAN"},
                     {"Client", "NOGAMETTS"}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    IniFile ini(QStringLiteral("vx.ini"));
    ini.parse(bytes);
    if (ini.serialize() != bytes)
        std::abort();
    for (const Key& k : kKeys) {
        ini.readString(k.section, k.key, "default");
        ini.readInt(k.section, k.key, 42);
    }
    // A value with blanks and quotes at its ends, as a nick or a path may have, into a key that
    // may exist, and a number into a section that may not.
    const QByteArray value = " \"Nick\" ";
    ini.writeString("User", "NICK", value);
    ini.writeInt("Client", "SAY_TEAM", -2791);
    ini.writeInt("Added", "LISTEN", 2791);
    IniFile reread(QStringLiteral("vx.ini"));
    reread.parse(ini.serialize());
    if (reread.readString("User", "NICK", "missing") != value ||
        reread.readInt("Client", "SAY_TEAM", 0) != -2791 ||
        reread.readInt("Added", "LISTEN", 0) != 2791)
        std::abort();
    return 0;
}
