#include "proxy/ServerMessageReader.h"

#include "proxy/MessageReader.h"

#include <array>
#include <bit>

namespace {

// An inventory message carries a count for every item.
constexpr int kInventoryItems = 256;

// Sizes of the fields that effect messages carry.
constexpr int kPos = 6; // three coordinates
constexpr int kDir = 1; // an index into the game's table of directions

enum EntityBits : quint32 {
    U_ORIGIN1 = 1u << 0,
    U_ORIGIN2 = 1u << 1,
    U_ANGLE2 = 1u << 2,
    U_ANGLE3 = 1u << 3,
    U_FRAME8 = 1u << 4,
    U_EVENT = 1u << 5,
    U_REMOVE = 1u << 6,
    U_MOREBITS1 = 1u << 7,
    U_NUMBER16 = 1u << 8,
    U_ORIGIN3 = 1u << 9,
    U_ANGLE1 = 1u << 10,
    U_MODEL = 1u << 11,
    U_RENDERFX8 = 1u << 12,
    U_EFFECTS8 = 1u << 14,
    U_MOREBITS2 = 1u << 15,
    U_SKIN8 = 1u << 16,
    U_FRAME16 = 1u << 17,
    U_RENDERFX16 = 1u << 18,
    U_EFFECTS16 = 1u << 19,
    U_MODEL2 = 1u << 20,
    U_MODEL3 = 1u << 21,
    U_MODEL4 = 1u << 22,
    U_MOREBITS3 = 1u << 23,
    U_OLDORIGIN = 1u << 24,
    U_SKIN16 = 1u << 25,
    U_SOUND = 1u << 26,
    U_SOLID = 1u << 27,
};

enum PlayerBits : quint16 {
    PS_M_TYPE = 1 << 0,
    PS_M_ORIGIN = 1 << 1,
    PS_M_VELOCITY = 1 << 2,
    PS_M_TIME = 1 << 3,
    PS_M_FLAGS = 1 << 4,
    PS_M_GRAVITY = 1 << 5,
    PS_M_DELTA_ANGLES = 1 << 6,
    PS_VIEWOFFSET = 1 << 7,
    PS_VIEWANGLES = 1 << 8,
    PS_KICKANGLES = 1 << 9,
    PS_BLEND = 1 << 10,
    PS_FOV = 1 << 11,
    PS_WEAPONINDEX = 1 << 12,
    PS_WEAPONFRAME = 1 << 13,
    PS_RDFLAGS = 1 << 14,
};

enum SoundBits : quint8 {
    SND_VOLUME = 1 << 0,
    SND_ATTENUATION = 1 << 1,
    SND_POS = 1 << 2,
    SND_ENT = 1 << 3,
    SND_OFFSET = 1 << 4,
};

// The bytes after the type byte of each temporary entity, by type; -1 for types the game
// refuses. Type 40 (steam) depends on its first field and is read apart.
constexpr int kSteam = 40;
constexpr int kTempEntitySize[] = {
    kPos + kDir,         // 0 gunshot
    kPos + kDir,         // 1 blood
    kPos + kDir,         // 2 blaster
    2 * kPos,            // 3 rail trail
    kPos + kDir,         // 4 shotgun
    kPos,                // 5 explosion 1
    kPos,                // 6 explosion 2
    kPos,                // 7 rocket explosion
    kPos,                // 8 grenade explosion
    kPos + kDir,         // 9 sparks
    1 + kPos + kDir + 1, // 10 splash
    2 * kPos,            // 11 bubble trail
    kPos + kDir,         // 12 screen sparks
    kPos + kDir,         // 13 shield sparks
    kPos + kDir,         // 14 bullet sparks
    1 + kPos + kDir + 1, // 15 laser sparks
    2 + 2 * kPos,        // 16 parasite attack
    kPos,                // 17 rocket explosion in water
    kPos,                // 18 grenade explosion in water
    2 + 2 * kPos,        // 19 medic cable attack
    kPos,                // 20 BFG explosion
    kPos,                // 21 big BFG explosion
    kPos,                // 22 boss teleport
    2 * kPos,            // 23 BFG laser
    2 + 3 * kPos,        // 24 grapple cable
    1 + kPos + kDir + 1, // 25 welding sparks
    kPos + kDir,         // 26 green blood
    2 * kPos,            // 27 blue hyperblaster
    kPos,                // 28 plasma explosion
    1 + kPos + kDir + 1, // 29 tunnel sparks
    kPos + kDir,         // 30 blaster 2
    -1,                  // 31 rail trail 2
    -1,                  // 32 flame
    2 + 2 + 2 * kPos,    // 33 lightning
    2 * kPos,            // 34 debug trail
    kPos,                // 35 plain explosion
    kPos + 2,            // 36 flashlight
    2 * kPos + 1,        // 37 force wall
    2 + 2 * kPos,        // 38 heat beam
    2 + 2 * kPos,        // 39 monster heat beam
    -1,                  // 40 steam
    2 * kPos,            // 41 bubble trail 2
    kPos + kDir,         // 42 more blood
    kPos + kDir,         // 43 heat beam sparks
    kPos + kDir,         // 44 heat beam steam
    kPos,                // 45 chainfist smoke
    kPos + kDir,         // 46 electric sparks
    kPos,                // 47 tracker explosion
    kPos,                // 48 teleport effect
    kPos,                // 49 deathball goal
    2 + kPos,            // 50 widow beam out
    kPos,                // 51 nuke blast
    kPos,                // 52 widow splash
    kPos,                // 53 big explosion 1
    kPos,                // 54 explosion 1 without particles
    kPos + kDir,         // 55 flechette
};

void readTempEntity(MessageReader& in) {
    const quint8 type = in.byte();
    if (type == kSteam) {
        // An id of -1 is an effect of the moment; any other lasts, and says for how long.
        const qint16 id = in.shortValue();
        in.skip(1 + kPos + kDir + 1 + 2 + (id == -1 ? 0 : 4));
        return;
    }
    if (type >= std::size(kTempEntitySize) || kTempEntitySize[type] < 0) {
        in.fail();
        return;
    }
    in.skip(kTempEntitySize[type]);
}

void readSound(MessageReader& in) {
    const quint8 flags = in.byte();
    in.skip(1); // sound index
    in.skip((flags & SND_VOLUME ? 1 : 0) + (flags & SND_ATTENUATION ? 1 : 0) +
            (flags & SND_OFFSET ? 1 : 0));
    // The entity and channel: the game takes a negative one for no sound and reads nothing
    // after it, the position included.
    if (flags & SND_ENT && in.shortValue() < 0)
        return;
    in.skip(flags & SND_POS ? kPos : 0);
}

void readDownload(MessageReader& in) {
    const qint16 size = in.shortValue();
    in.skip(1); // percent
    // -1 says the file is not there; any other negative size the game cannot read.
    if (size < -1)
        in.fail();
    else if (size > 0)
        in.skip(size);
}

// The bit mask and number that start every entity of a baseline or a frame. Each further byte
// of bits is there only when the byte before it says so.
[[gnu::always_inline]] inline quint32 readEntityBits(MessageReader& in, int& number) {
    constexpr int kLongestHeader = 6;
    quint32 bits = 0;
    if (const quint8* p = in.peek(kLongestHeader)) {
        int at = 0;
        bits = p[at++];
        if (bits & U_MOREBITS1) {
            bits |= quint32(p[at++]) << 8;
            if (bits & U_MOREBITS2) {
                bits |= quint32(p[at++]) << 16;
                if (bits & U_MOREBITS3)
                    bits |= quint32(p[at++]) << 24;
            }
        }
        number = bits & U_NUMBER16 ? int(qint16(quint16(p[at] | p[at + 1] << 8))) : int(p[at]);
        in.advance(at + (bits & U_NUMBER16 ? 2 : 1));
    } else {
        // Near the end of the datagram: field by field, so that a short one fails.
        bits = in.byte();
        if (bits & U_MOREBITS1)
            bits |= quint32(in.byte()) << 8;
        if (bits & U_MOREBITS2)
            bits |= quint32(in.byte()) << 16;
        if (bits & U_MOREBITS3)
            bits |= quint32(in.byte()) << 24;
        number = bits & U_NUMBER16 ? int(in.shortValue()) : int(in.byte());
    }
    return bits;
}

// Fields of one byte and of two bytes. Skin, effects and render effects each have a bit for a
// byte and one for a short; both together mean a 32-bit field, one byte more than the two.
constexpr quint32 kByteFields = U_MODEL | U_MODEL2 | U_MODEL3 | U_MODEL4 | U_FRAME8 | U_SKIN8 |
                                U_EFFECTS8 | U_RENDERFX8 | U_ANGLE1 | U_ANGLE2 | U_ANGLE3 |
                                U_SOUND | U_EVENT;
constexpr quint32 kShortFields =
    U_FRAME16 | U_SKIN16 | U_EFFECTS16 | U_RENDERFX16 | U_ORIGIN1 | U_ORIGIN2 | U_ORIGIN3 | U_SOLID;

// The bytes that the fields of one byte of the entity bits take, for each byte of the bits:
// every entity of every frame passes here, so the size is four look-ups, not a branch a field.
constexpr std::array<std::array<quint8, 256>, 4> kFieldBytes = [] {
    std::array<std::array<quint8, 256>, 4> table{};
    for (int part = 0; part < 4; ++part) {
        for (int value = 0; value < 256; ++value) {
            const quint32 bits = quint32(value) << (8 * part);
            table[part][value] =
                quint8(std::popcount(bits & kByteFields) + 2 * std::popcount(bits & kShortFields) +
                       (bits & U_OLDORIGIN ? kPos : 0));
        }
    }
    return table;
}();

[[gnu::always_inline]] inline void readEntityDelta(MessageReader& in, quint32 bits) {
    const int longPairs = (bits & U_SKIN8 && bits & U_SKIN16 ? 1 : 0) +
                          (bits & U_EFFECTS8 && bits & U_EFFECTS16 ? 1 : 0) +
                          (bits & U_RENDERFX8 && bits & U_RENDERFX16 ? 1 : 0);
    in.skip(kFieldBytes[0][bits & 0xff] + kFieldBytes[1][(bits >> 8) & 0xff] +
            kFieldBytes[2][(bits >> 16) & 0xff] + kFieldBytes[3][bits >> 24] + longPairs);
}

// The game reads a baseline of any number, one out of its range into a scratch entity.
void readBaseline(MessageReader& in) {
    int number = 0;
    const quint32 bits = readEntityBits(in, number);
    readEntityDelta(in, bits);
}

// The entities of a frame, up to the entity number 0 that ends them. The game takes every number
// up to 32,767 (a server with more than the original 1,024 entities sends them) and reads the
// number without its sign, so a negative one is out of its range.
void readPacketEntities(MessageReader& in) {
    while (in.ok()) {
        int number = 0;
        const quint32 bits = readEntityBits(in, number);
        if (number < 0) {
            in.fail();
            return;
        }
        if (number == 0)
            return;
        if (!(bits & U_REMOVE))
            readEntityDelta(in, bits);
    }
}

template <typename T, std::size_t N> void readShorts(MessageReader& in, std::array<T, N>& values) {
    for (T& value : values)
        value = T(in.shortValue());
}

template <typename T, std::size_t N> void readChars(MessageReader& in, std::array<T, N>& values) {
    for (T& value : values)
        value = T(in.byte());
}

// Reads a player info over state; *fields and *stats get the bits of what it changed.
void readPlayerState(MessageReader& in, PlayerState& state, quint16* fields, quint32* stats) {
    const auto flags = quint16(in.shortValue());
    *fields = flags;
    if (flags & PS_M_TYPE)
        state.pmType = in.byte();
    if (flags & PS_M_ORIGIN)
        readShorts(in, state.origin);
    if (flags & PS_M_VELOCITY)
        readShorts(in, state.velocity);
    if (flags & PS_M_TIME)
        state.pmTime = in.byte();
    if (flags & PS_M_FLAGS)
        state.pmFlags = in.byte();
    if (flags & PS_M_GRAVITY)
        state.gravity = in.shortValue();
    if (flags & PS_M_DELTA_ANGLES)
        readShorts(in, state.deltaAngles);
    if (flags & PS_VIEWOFFSET)
        readChars(in, state.viewOffset);
    if (flags & PS_VIEWANGLES)
        readShorts(in, state.viewAngles);
    if (flags & PS_KICKANGLES)
        readChars(in, state.kickAngles);
    if (flags & PS_WEAPONINDEX)
        state.gunIndex = in.byte();
    if (flags & PS_WEAPONFRAME) {
        state.gunFrame = in.byte();
        readChars(in, state.gunOffset);
        readChars(in, state.gunAngles);
    }
    if (flags & PS_BLEND)
        readChars(in, state.blend);
    if (flags & PS_FOV)
        state.fov = in.byte();
    if (flags & PS_RDFLAGS)
        state.rdFlags = in.byte();
    *stats = quint32(in.longValue());
    for (auto statBits = *stats; statBits; statBits &= statBits - 1)
        state.stats[std::size_t(std::countr_zero(statBits))] = in.shortValue();
}

bool readFrame(MessageReader& in, FrameHeader& header, PlayerState& state, quint16* fields,
               quint32* stats) {
    header.serverFrame = in.longValue();
    header.deltaFrame = in.longValue();
    in.skip(1); // how many of the client's commands the server dropped
    const quint8 areaBytes = in.byte();
    in.skip(areaBytes);
    if (in.byte() != svc_playerinfo)
        return false;
    readPlayerState(in, state, fields, stats);
    if (in.byte() != svc_packetentities)
        return false;
    readPacketEntities(in);
    return in.ok();
}

// Reads one message after its opcode; false when the game would refuse it. A frame's player
// info goes to frames when it is given.
bool readMessage(MessageReader& in, quint8 opcode, FrameReads* frames) {
    switch (opcode) {
    case svc_muzzleflash:
    case svc_muzzleflash2:
        in.skip(3); // entity, effect
        break;
    case svc_temp_entity:
        readTempEntity(in);
        break;
    case svc_layout:
    case svc_stufftext:
    case svc_centerprint:
        in.string();
        break;
    case svc_inventory:
        in.skip(2 * kInventoryItems);
        break;
    case svc_nop:
    case svc_disconnect:
    case svc_reconnect:
        break;
    case svc_sound:
        readSound(in);
        break;
    case svc_print:
        in.skip(1);
        in.string();
        break;
    case svc_serverdata: {
        ServerData data;
        return ReadServerData(in, data);
    }
    case svc_configstring:
        in.skip(2); // index
        in.string();
        break;
    case svc_spawnbaseline:
        readBaseline(in);
        break;
    case svc_download:
        readDownload(in);
        break;
    case svc_frame: {
        if (frames) {
            FrameRead& frame = frames->emplace_back();
            return readFrame(in, frame.header, frame.player.values, &frame.player.fields,
                             &frame.player.stats);
        }
        FrameRead frame;
        return readFrame(in, frame.header, frame.player.values, &frame.player.fields,
                         &frame.player.stats);
    }
    default:
        // svc_bad, the parts of a frame out of place, and codes of other protocols.
        return false;
    }
    // A string cut off by the end of the datagram: the game prints or runs it, then drops the
    // connection for reading past the end.
    return in.ok() && !in.unterminated();
}

} // namespace

bool ReadServerMessages(QByteArrayView datagram, MessageSpans& messages) {
    return ReadServerMessages(datagram, messages, nullptr);
}

bool ReadServerMessages(QByteArrayView datagram, MessageSpans& messages, FrameReads* frames) {
    if (frames)
        frames->clear();
    return ReadMessageStream(
        datagram, kServerHeaderSize, messages,
        [frames](MessageReader& in, quint8 opcode) { return readMessage(in, opcode, frames); });
}

void ApplyPlayerDelta(const PlayerDelta& delta, PlayerState& state) {
    const PlayerState& values = delta.values;
    const quint16 fields = delta.fields;
    if (fields & PS_M_TYPE)
        state.pmType = values.pmType;
    if (fields & PS_M_ORIGIN)
        state.origin = values.origin;
    if (fields & PS_M_VELOCITY)
        state.velocity = values.velocity;
    if (fields & PS_M_TIME)
        state.pmTime = values.pmTime;
    if (fields & PS_M_FLAGS)
        state.pmFlags = values.pmFlags;
    if (fields & PS_M_GRAVITY)
        state.gravity = values.gravity;
    if (fields & PS_M_DELTA_ANGLES)
        state.deltaAngles = values.deltaAngles;
    if (fields & PS_VIEWOFFSET)
        state.viewOffset = values.viewOffset;
    if (fields & PS_VIEWANGLES)
        state.viewAngles = values.viewAngles;
    if (fields & PS_KICKANGLES)
        state.kickAngles = values.kickAngles;
    if (fields & PS_WEAPONINDEX)
        state.gunIndex = values.gunIndex;
    if (fields & PS_WEAPONFRAME) {
        state.gunFrame = values.gunFrame;
        state.gunOffset = values.gunOffset;
        state.gunAngles = values.gunAngles;
    }
    if (fields & PS_BLEND)
        state.blend = values.blend;
    if (fields & PS_FOV)
        state.fov = values.fov;
    if (fields & PS_RDFLAGS)
        state.rdFlags = values.rdFlags;
    for (auto statBits = delta.stats; statBits; statBits &= statBits - 1) {
        const auto i = std::size_t(std::countr_zero(statBits));
        state.stats[i] = values.stats[i];
    }
}

qsizetype ServerReliableEnd(const MessageSpans& messages, qsizetype payloadEnd) {
    for (const MessageSpan& message : messages) {
        if (message.opcode == svc_frame)
            return message.start;
    }
    return payloadEnd;
}

PrintMessage ReadPrint(QByteArrayView datagram, const MessageSpan& print) {
    // Opcode, level, text, zero byte.
    return {quint8(datagram[print.start + 1]), datagram.sliced(print.start + 2, print.length - 3)};
}

ConfigString ConfigStringAt(QByteArrayView datagram, const MessageSpan& message) {
    // Opcode, index, text, zero byte.
    const auto* index = reinterpret_cast<const quint8*>(datagram.data() + message.start + 1);
    return {qint16(quint16(index[0] | index[1] << 8)),
            datagram.sliced(message.start + 3, message.length - 4)};
}

bool ReadFrame(MessageReader& in, FrameHeader& header, PlayerState& state) {
    quint16 fields = 0;
    quint32 stats = 0;
    return readFrame(in, header, state, &fields, &stats);
}

bool ReadServerData(MessageReader& in, ServerData& data) {
    data.protocol = in.longValue();
    data.serverCount = in.longValue();
    data.attractLoop = in.byte();
    data.gameDir = in.string();
    data.playerNumber = in.shortValue();
    data.levelName = in.string();
    return in.ok() && !in.unterminated();
}
