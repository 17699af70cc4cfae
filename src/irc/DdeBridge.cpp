#include "irc/DdeBridge.h"

#include "platform/DdeFolder.h"
#include "platform/Win1252.h"

#include <algorithm>

namespace {

const QByteArray kService = "vx";
const QByteArray kSpeakService = "vxSpeak";
const QByteArray kSpeakTopic = "talk";
const QByteArray kMircService = "mIRC";
const QByteArray kMircTopic = "command";
const QByteArray kItem = "foo";

// A poke carries at least 255 bytes, as Windows peers expect: up to 254 characters arrive whole.
constexpr int kPokeBlock = 255;
// The IRC script takes longer command lines whole: a team message of 511 bytes with the command
// and a long nick before it, or a long chat line for the channel.
constexpr int kMircBlockLimit = 4096;
// A command line that starts with these bytes (a UTF-8 byte order mark) is UTF-8, not
// Windows-1252.
const QByteArray kUtf8Mark = "\xEF\xBB\xBF";
const QString kTeamCommand = QStringLiteral("/vx.teamcmd ");
// The hand-off block of a starting copy.
constexpr int kHandOffBlock = 128;

} // namespace

DdeBridge::DdeBridge(DdeServer::Callback callback) : m_callback(std::move(callback)) {}

DdeBridge::~DdeBridge() = default;

QByteArray DdeBridge::Block(const QString& text, int size) {
    return Block(win1252::fromUnicode(text), size);
}

QByteArray DdeBridge::Block(QByteArray block, int size) {
    const qsizetype nul = block.indexOf('\0');
    if (nul >= 0)
        block.truncate(nul);
    if (block.size() > size - 1)
        block.truncate(size - 1);
    block.append(size - block.size(), '\0');
    return block;
}

bool DdeBridge::InitDde() {
    m_server = std::make_unique<DdeServer>(m_callback);
    const bool registered = m_server->registerService(kService);
    m_speak.connect(kSpeakService, kSpeakTopic);
    m_mirc.connect(kMircService, kMircTopic);
    m_active = true;
    return registered;
}

void DdeBridge::ShutdownDde() {
    m_active = false;
    if (m_server) {
        m_server->unregisterAll();
        m_server->endConversations();
    }
    m_speak.disconnect();
    m_mirc.disconnect();
}

void DdeBridge::send(DdeConversation& conversation, const QByteArray& service,
                     const QByteArray& topic, const QByteArray& text, int blockLimit) {
    if (!m_active)
        return;
    const int size = int(std::clamp<qsizetype>(text.size() + 1, kPokeBlock, blockLimit));
    const QByteArray block = Block(text, size);
    if (conversation.poke(kItem, block))
        return;
    // One reconnect and one retry, then silence: a peer started or restarted since the last
    // send is reached, and a missing one costs nothing more.
    if (conversation.connect(service, topic))
        conversation.poke(kItem, block);
}

QByteArray DdeBridge::MircLine(const QString& line) {
    // Team messages for other copies keep their bytes; a line for people in the channel that
    // Windows-1252 cannot hold goes as typed.
    if (win1252::fits(line) || line.startsWith(kTeamCommand, Qt::CaseInsensitive))
        return win1252::fromUnicode(line);
    return kUtf8Mark + line.toUtf8();
}

void DdeBridge::SendMircCommand(const QString& line) {
    send(m_mirc, kMircService, kMircTopic, MircLine(line), kMircBlockLimit);
}

void DdeBridge::Speak(const QString& text) {
    send(m_speak, kSpeakService, kSpeakTopic, win1252::fromUnicode(text), kPokeBlock);
}

bool DdeBridge::IrcScriptReachable() {
    if (!m_active)
        return false;
    if (m_mirc.isConnected())
        return true;
    // Only looked for: the conversation opens with the next command line, as the script expects
    // (it greets the program at the first one, once it is in the channel).
    const QByteArray folder = DdeFolder::open();
    return !folder.isEmpty() && !DdeFolder::serviceSockets(folder, kMircService).isEmpty();
}

void DdeBridge::HandOff(const QString& startArgument, qint64 pid) {
    DdeConversation conversation;
    if (conversation.connectToProcess(kService, pid, QByteArrayLiteral("newIP")))
        conversation.poke(kItem, Block(startArgument, kHandOffBlock));
}
