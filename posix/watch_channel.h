// The watch channel: a Unix-domain socket per running door in the door's
// folder, through which the SysOp's watcher sees the door's screen and types
// its keys. Both ends live here: WatchChannel is the door's, DoorLink the
// watcher's.
//
// The socket is ".kypran-watch.<node>.<pid>" (found by node, unique per
// process even when two doors claim one node), mode 0600, and only a peer of
// the door's own user or root may attach (SO_PEERCRED). One watcher at a time:
// a newer watcher takes over, and the older one is told so ("refused") and
// hung up. Info queries (--who) are answered beside it and do not disturb it.
//
// The door never blocks on a watcher: everything is non-blocking, a watcher
// gets the newest screen (at most one frame waits for it; an older one that
// has not started going out is replaced), and a watcher that takes nothing
// for the stall limit is hung up.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/screen.h"
#include "core/watch_protocol.h"
#include "posix/node_claim.h"

namespace kypran::watch {

// ".kypran-watch.<node>.<pid>"
std::string socket_name(int node, std::int64_t pid);

struct DoorSocket {
    std::string path;  // folder/name
    int node = 0;
    std::int64_t pid = 0;
};

// The sockets of the doors running in folder, by node then pid. A socket whose
// door is gone (its pid has ended, or connecting is refused) is removed on the
// way when it belongs to this user (any user's, for root); a name that is not
// a socket (a link, a file), or a socket of another user than this one and
// root, is not listed (root lists every user's). Never waits on a door, even
// a stopped one. unreachable, when given, counts the live doors of other
// users that were passed over.
std::vector<DoorSocket> find_doors(const std::string& folder, std::size_t* unreachable = nullptr);
// The sockets at node's names (every node's with kEveryNode, and unnamed
// ones) whose pid has ended, removed when this user may: a door starting on
// node clears its own node's names without a word to any running door.
inline constexpr int kEveryNode = -1;
void remove_dead_sockets(const std::string& folder, int node);

// The door's process lives and its socket is still there. A door removes its
// socket before it hangs up its watchers at the end, so a watcher whose
// connection closed while this holds was hung up by a door that goes on.
bool door_goes_on(const DoorSocket& door);

// A descriptor the door's wait should watch, and for what.
struct PollWant {
    int fd = -1;
    bool read = false;
    bool write = false;
};

class WatchChannel {
  public:
    struct Limits {
        int stall_ms = 10000;         // a watcher that takes no byte for this long is hung up
        int first_message_ms = 5000;  // a connection that says nothing for this long is closed
        std::size_t connections = 4;  // at most this many at once (the watcher and queries)
        std::size_t keys = 64;  // keys waiting beyond this are dropped, as a full PC keyboard does
    };

    WatchChannel() = default;
    explicit WatchChannel(Limits limits) : limits_(limits) {}
    ~WatchChannel() { close({}); }
    WatchChannel(const WatchChannel&) = delete;
    WatchChannel& operator=(const WatchChannel&) = delete;

    // Listens in folder for node's watchers, showing them screen (which must
    // outlive the channel's open time). Dead sockets of earlier doors on node
    // (or on any node, with OfEveryNode) are removed first, unless
    // dead_sockets says none can be there (the node's last holder ended as
    // it should: finding them reads the whole folder, a socket for every
    // running door); a link or a dead socket at this door's own name is
    // removed (never followed); anything else there makes it fail. False
    // with the reason in error: the door goes on without a channel.
    bool open(const std::string& folder, int node, const Screen& screen, std::string& error,
              DeadSockets dead_sockets = DeadSockets::OfThisNode);
    bool is_open() const { return listen_fd_ >= 0; }
    const std::string& path() const { return path_; }

    // What --who and a watcher are told; the pid is the channel's own. A
    // change goes to the watcher at the next service.
    void set_info(const Info& info);
    // A watcher is attached now.
    bool watched() const;
    // The next key a watcher typed, oldest first (as poll_key gives it).
    bool take_key(std::string& key);

    // The descriptors to poll while the door waits: the listening socket and
    // each connection, for writing only while bytes wait to go out (so an idle
    // door's wait stays asleep).
    std::vector<PollWant> poll_wants() const;
    // Accepts, reads and answers, sends the screen if it changed, hangs up
    // stalled or silent connections. Waits at most timeout_ms (0: not at all)
    // for something to do first. Never blocks on a watcher.
    void service(int timeout_ms = 0);
    // The same for a wait that has polled poll_wants(): only the descriptors
    // ready says were readable or writable are accepted from and read (and
    // connections accepted now), and only what is due goes out. With nothing
    // ready and nothing due it makes no system call.
    void serve(const std::function<bool(int fd)>& ready);
    // Something must be done without a descriptor being ready: a frame or an
    // answer to send, a connection to close, or a time bound reached.
    bool due() const;
    // Milliseconds until the next time bound (a silent connection, a stalled
    // watcher, the listener's rest), or -1 when there is none.
    int next_deadline_ms() const;

    // Tells an attached watcher how the call ended (when its buffer has room),
    // hangs up everyone and removes the socket. Safe to call again.
    void close(std::string_view how);

  private:
    struct Peer {
        int fd = -1;
        Decoder decoder{From::Watcher};
        bool attached = false;
        bool asked = false;      // sent its first message
        bool hang_up = false;    // close once out has gone
        std::string out;         // bytes going out now, in order
        std::string next_info;   // the newest info not yet in out
        std::string next_frame;  // the newest frame not yet in out
        std::int64_t since_ms = 0;
        std::int64_t stalled_since_ms = -1;
    };

    void accept_peers(std::int64_t now);
    void read_peer(Peer& peer);
    void handle(Peer& peer, const Message& message);
    void flush(Peer& peer, std::int64_t now);
    void drop_closed();

    Limits limits_;
    int listen_fd_ = -1;
    std::string path_;
    std::uint64_t socket_inode_ = 0;
    std::uint64_t socket_device_ = 0;
    std::int64_t accept_paused_until_ms_ = 0;
    const Screen* screen_ = nullptr;
    std::uint64_t sent_generation_ = 0;
    bool frame_sent_ = false;
    Info info_;
    std::vector<Peer> peers_;
    std::deque<std::string> keys_;
};

// The watcher's end of one door's socket.
class DoorLink {
  public:
    DoorLink() = default;
    ~DoorLink() { close(); }
    DoorLink(const DoorLink&) = delete;
    DoorLink& operator=(const DoorLink&) = delete;

    // Connects to door's socket: only a socket (checked with lstat, so a link
    // is never followed) whose listener is the pid its name gives, of this
    // user or root. A door that does not take the connection within
    // timeout_ms (a stopped one) is given up. False with the reason in error.
    bool connect(const DoorSocket& door, std::string& error, int timeout_ms = 3000);
    int fd() const { return fd_; }
    // Sends encoded bytes whole; false when the door has gone.
    bool send(std::string_view bytes);
    // The next message, waiting at most timeout_ms for it. Nothing on a
    // timeout; also nothing, with ended() true, when the door hung up or sent
    // bytes that make no sense.
    std::optional<Message> receive(int timeout_ms);
    // Reads what has come without waiting; false when the door hung up.
    bool read_available();
    bool next(Message& message) { return decoder_.next(message); }
    bool ended() const { return ended_; }
    void close();

  private:
    int fd_ = -1;
    Decoder decoder_{From::Door};
    bool ended_ = false;
};

}  // namespace kypran::watch
