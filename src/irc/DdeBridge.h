#pragma once

#include "platform/DdeConversation.h"
#include "platform/DdeServer.h"

#include <QString>

#include <memory>

// The program's side of the local DDE counterpart: the service "vx" that the IRC script and a
// second copy talk to, and the two conversations through which the program has the IRC client
// run command lines and the speech helper speak. Sends never wait for the peer.
class DdeBridge {
  public:
    explicit DdeBridge(DdeServer::Callback callback);
    ~DdeBridge();

    // Registers "vx" and opens the conversations with "vxSpeak"/"talk" and "mIRC"/"command".
    // A peer that does not run yet is reached by the first send after it starts. False when
    // "vx" could not be registered (the IPC folder is refused): nobody can reach the program.
    bool InitDde();
    // Unregisters "vx", ends every conversation with it and both conversations of the
    // program's own; every later send is dropped and no transaction is served any more.
    void ShutdownDde();

    // Sends one command line to the IRC script, whole up to 4095 characters.
    void SendMircCommand(const QString& line);
    // Sends one text to the speech helper; the caller applies the speech settings.
    void Speak(const QString& text);
    // Whether an IRC script serves "mIRC" now, without waiting: the conversation is open, or a
    // script has registered the service since (a script that left is noticed).
    bool IrcScriptReachable();

    // The single-instance hand-off: pokes "newIP" with the start argument at the copy of process
    // pid, the one whose window matched.
    static void HandOff(const QString& startArgument, qint64 pid);

    // One poke's data block: the text, its zero byte, zeros up to size; text cut to size - 1.
    static QByteArray Block(const QString& text, int size);
    // The bytes of one command line for the IRC script: Windows-1252, or, for a line that
    // Windows-1252 cannot hold and that is no team message, a UTF-8 byte order mark and UTF-8.
    static QByteArray MircLine(const QString& line);

  private:
    static QByteArray Block(QByteArray bytes, int size);
    // The block holds the text whole up to blockLimit bytes, and is never under 255 bytes.
    void send(DdeConversation& conversation, const QByteArray& service, const QByteArray& topic,
              const QByteArray& text, int blockLimit);

    DdeServer::Callback m_callback;
    std::unique_ptr<DdeServer> m_server;
    DdeConversation m_speak;
    DdeConversation m_mirc;
    bool m_active = false;
};
