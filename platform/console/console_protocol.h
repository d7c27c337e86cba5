// What a running door and a watcher (brltool who / watch) say to each other
// over the node's console socket.
//
// The socket is a Unix SOCK_SEQPACKET socket: every message is one packet,
// so a message is always read or sent whole. The first byte names the
// message, the fields follow little-endian; texts carry a one-byte length.
//
//   door -> watcher   Info      on every connection: who is on the node
//                     Attached  the answer to Watch: whether this watcher
//                               holds the keys, and who does when not
//                     Page      the whole text page with cursor and bells,
//                               sent whenever it changed (the latest only)
//                     Ended     the door has ended, and how
//                     Refused   this peer may not watch, and why
//   watcher -> door   Watch     attach: pages from now on
//                     Keys      BIOS key words typed by the sysop
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace console::protocol {

// Big enough for a 50-row page with room to spare; a longer packet is cut
// by the kernel to this and refused as malformed.
constexpr std::size_t kMaxMessageBytes = 16384;
constexpr int kColumns = 80;
constexpr int kMaxRows = 50;
constexpr std::size_t kMaxKeysPerMessage = 64;

enum class Type : std::uint8_t {
    kInfo = 'I',
    kAttached = 'A',
    kPage = 'P',
    kEnded = 'E',
    kRefused = 'R',
    kWatch = 'W',
    kKeys = 'K',
};

// The node as `brltool who` lists it.
struct Info {
    int node = 0;
    pid_t pid = 0;
    uid_t uid = 0;       // the door's user
    std::string caller;  // the caller's name as the BBS wrote it (CP437)
    std::int32_t minutes_left = 0;
    std::uint32_t visit_seconds = 0;
    std::string line;        // tty, socket, telnet, stdio, local
    int watchers = 0;        // attached watchers
    bool keys_held = false;  // one of them holds the keys
    uid_t keys_holder = 0;   // whose they are, when held
    bool waiting = false;    // no caller yet: the door waits for one
    // Facts a door of an older build does not send (they follow the others
    // as one text of flag bytes), read as their default when missing.
    bool recorded = false;  // the visit is being recorded (BRL_RECORD)
};

enum class Refusal : std::uint8_t {
    kNotAllowed = 1,  // the peer is neither the door's user, nor root, nor in its group
    kTooManyWatchers = 2,
};

// Why a peer was sent away, with what it needs to say so clearly.
struct Refused {
    Refusal reason = Refusal::kNotAllowed;
    uid_t door_uid = 0;
    bool group_access = false;  // members of group may watch
    gid_t group = 0;
    uid_t peer_uid = 0;
};

struct Attached {
    bool holds_keys = false;
    uid_t holder = 0;  // the watcher who holds them, when this one does not
};

// The text page as the PC shows it: rows of 80 cells, each the character
// byte then the attribute byte, as in video memory.
struct Page {
    int rows = 25;
    int cursor_row = 0, cursor_column = 0;  // from 0
    std::uint8_t cursor_start = 6, cursor_end = 7;
    std::uint32_t bells = 0;          // BELs written so far; a rise rings
    std::vector<std::uint8_t> cells;  // rows * 80 * 2 bytes

    bool cursor_visible() const { return (cursor_start & 0x20) == 0; }
};

std::vector<std::uint8_t> EncodeInfo(const Info& info);
std::vector<std::uint8_t> EncodeAttached(const Attached& attached);
std::vector<std::uint8_t> EncodePage(const Page& page);
std::vector<std::uint8_t> EncodeRefused(const Refused& refused);
std::vector<std::uint8_t> EncodeEnded(std::string_view how);
std::vector<std::uint8_t> EncodeWatch();
std::vector<std::uint8_t> EncodeKeys(const std::vector<std::uint16_t>& words);

// The type of a message, or nothing for an empty one.
std::optional<Type> TypeOf(const std::uint8_t* data, std::size_t size);

// Each gives nothing when the message is not of its type or is malformed.
std::optional<Info> DecodeInfo(const std::uint8_t* data, std::size_t size);
std::optional<Attached> DecodeAttached(const std::uint8_t* data, std::size_t size);
std::optional<Page> DecodePage(const std::uint8_t* data, std::size_t size);
std::optional<Refused> DecodeRefused(const std::uint8_t* data, std::size_t size);
std::optional<std::string> DecodeEnded(const std::uint8_t* data, std::size_t size);
std::optional<std::vector<std::uint16_t>> DecodeKeys(const std::uint8_t* data, std::size_t size);

// One message from a watcher as the door takes it: a request to watch (the
// type byte alone), keys (only from a watcher that has attached, at most as
// many as the message holds), or anything else, which ends the connection.
struct FromWatcher {
    enum class Kind { kWatch, kKeys, kOutOfTurn } kind = Kind::kOutOfTurn;
    std::vector<std::uint16_t> keys;  // for kKeys
};
FromWatcher DecodeFromWatcher(const std::uint8_t* data, std::size_t size, bool attached);

}  // namespace console::protocol
