#include "posix/watch_channel.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "posix/linux_io.h"

namespace kypran::watch {

namespace {

constexpr std::string_view kPrefix = ".kypran-watch.";
constexpr std::size_t kReadChunk = 4096;
// Reads per connection and service: a watcher typing fast cannot hold the door up.
constexpr int kReadsPerService = 4;
// How long the listener rests after accepting failed for want of resources.
constexpr std::int64_t kAcceptPauseMs = 1000;

bool parse_number(std::string_view text, std::int64_t& value) {
    if (text.empty() || text.size() > 10) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

// ".kypran-watch.<node>.<pid>", digits only.
bool parse_name(std::string_view name, int& node, std::int64_t& pid) {
    if (name.substr(0, kPrefix.size()) != kPrefix) return false;
    name.remove_prefix(kPrefix.size());
    std::size_t dot = name.find('.');
    std::int64_t n = 0;
    if (dot == std::string_view::npos || !parse_number(name.substr(0, dot), n) || n > 0xFFFF ||
        !parse_number(name.substr(dot + 1), pid) || pid == 0) {
        return false;
    }
    node = static_cast<int>(n);
    return true;
}

// ".kypran-watch.new.<pid>": a socket bound but not yet listening, which is
// given its real name only once it listens, so no other door that finds it
// refusing connections takes it for a dead door's and removes it.
constexpr std::string_view kNewPart = "new.";

std::string new_socket_name(std::int64_t pid) {
    return std::string(kPrefix) + std::string(kNewPart) + std::to_string(pid);
}

bool parse_new_name(std::string_view name, std::int64_t& pid) {
    if (name.substr(0, kPrefix.size()) != kPrefix) return false;
    name.remove_prefix(kPrefix.size());
    if (name.substr(0, kNewPart.size()) != kNewPart) return false;
    return parse_number(name.substr(kNewPart.size()), pid) && pid != 0;
}

bool make_address(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string join(const std::string& folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    return folder.back() == '/' ? folder + std::string(name) : folder + "/" + std::string(name);
}

// Starts connecting a non-blocking stream socket to path; the errno of the
// failure, or 0. A listener whose backlog is full (a stopped door accepts
// nothing) gives EAGAIN at once instead of holding the caller for good.
int connect_path(const std::string& path, int& fd) {
    sockaddr_un address;
    if (!make_address(path, address)) return ENAMETOOLONG;
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    int r = linux_io::retry_eintr(
        [&] { return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address); });
    if (r == 0) return 0;
    int err = errno;
    if (err == EINPROGRESS) return err;  // fd stays: the connection is on its way
    ::close(fd);
    fd = -1;
    return err;
}

bool process_gone(std::int64_t pid) {
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// A socket whose door has ended: its process is gone, or nobody listens. A
// full backlog means a listener, if a stuck one. Asked by the SysOp's
// commands only: a door never connects to another door to learn this.
bool socket_dead(const std::string& path, std::int64_t pid) {
    if (pid > 0 && process_gone(pid)) return true;
    int fd = -1;
    int err = connect_path(path, fd);
    if (fd >= 0) ::close(fd);
    return err == ECONNREFUSED;
}

// A socket the watcher may use: its own user's or root's; root may use any
// user's, as it may watch any door. One another user made is never trusted.
bool trusted_owner(uid_t uid) {
    uid_t me = ::geteuid();
    return me == 0 || uid == me || uid == 0;
}

// Who may watch a door: its own user, or root.
bool may_watch(uid_t uid) {
    return uid == ::geteuid() || uid == 0;
}

// Removes path only while it is still the file seen in st, so that a socket
// a new door has just bound there in the meantime is kept.
bool unlink_if_same(const std::string& path, const struct stat& seen) {
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0 || now.st_dev != seen.st_dev ||
        now.st_ino != seen.st_ino) {
        return false;
    }
    return ::unlink(path.c_str()) == 0;
}

bool may_remove(const struct stat& st) {
    uid_t me = ::geteuid();
    return me == 0 || st.st_uid == me;
}

bool peer_allowed(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
    return may_watch(cred.uid);
}

// Writes what the socket takes now; the count written, or -1 when it is gone.
long send_some(int fd, std::string_view bytes) {
    ssize_t n = linux_io::retry_eintr(
        [&] { return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (n >= 0) return n;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

}  // namespace

std::string socket_name(int node, std::int64_t pid) {
    return std::string(kPrefix) + std::to_string(node) + "." + std::to_string(pid);
}

std::vector<DoorSocket> find_doors(const std::string& folder, std::size_t* unreachable) {
    std::vector<DoorSocket> doors;
    if (unreachable != nullptr) *unreachable = 0;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return doors;
    while (dirent* entry = ::readdir(dir)) {
        DoorSocket door;
        if (parse_new_name(entry->d_name, door.pid)) {
            // A door that ended between binding its socket and naming it.
            std::string path = join(folder, entry->d_name);
            struct stat st {};
            if (process_gone(door.pid) && ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
                may_remove(st)) {
                unlink_if_same(path, st);
            }
            continue;
        }
        if (!parse_name(entry->d_name, door.node, door.pid)) continue;
        door.path = join(folder, entry->d_name);
        struct stat st {};
        if (::lstat(door.path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        bool trusted = trusted_owner(st.st_uid);
        if (!trusted && !may_remove(st)) {
            // Another user's door, which this user may not ask; a dead one too.
            if (unreachable != nullptr && !process_gone(door.pid)) ++*unreachable;
            continue;
        }
        if (socket_dead(door.path, door.pid)) {
            if (may_remove(st)) unlink_if_same(door.path, st);
            continue;
        }
        if (!trusted) continue;
        doors.push_back(std::move(door));
    }
    ::closedir(dir);
    std::sort(doors.begin(), doors.end(), [](const DoorSocket& a, const DoorSocket& b) {
        return a.node != b.node ? a.node < b.node : a.pid < b.pid;
    });
    return doors;
}

void remove_dead_sockets(const std::string& folder, int node) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return;
    while (dirent* entry = ::readdir(dir)) {
        DoorSocket door;
        bool named = parse_name(entry->d_name, door.node, door.pid);
        bool ours = named && (node == kEveryNode || door.node == node);
        if (!ours && !parse_new_name(entry->d_name, door.pid)) continue;
        // Known by name alone: the pid it gives has ended.
        if (!process_gone(door.pid)) continue;
        std::string path = join(folder, entry->d_name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && may_remove(st)) {
            unlink_if_same(path, st);
        }
    }
    ::closedir(dir);
}

bool door_goes_on(const DoorSocket& door) {
    struct stat st {};
    return door.pid > 0 && !process_gone(door.pid) && ::lstat(door.path.c_str(), &st) == 0 &&
           S_ISSOCK(st.st_mode);
}

// --- the door's end ---

bool WatchChannel::open(const std::string& folder, int node, const Screen& screen,
                        std::string& error, DeadSockets dead_sockets) {
    close({});
    std::int64_t pid = ::getpid();
    std::string path = join(folder, socket_name(node, pid));
    std::string bound_path = join(folder, new_socket_name(pid));
    sockaddr_un address;
    sockaddr_un final_address;
    if (!make_address(bound_path, address) || !make_address(path, final_address)) {
        error = "the folder's path is too long for a socket";
        return false;
    }
    if (dead_sockets != DeadSockets::None) {
        remove_dead_sockets(folder, dead_sockets == DeadSockets::OfEveryNode ? kEveryNode : node);
    }

    // Our own name can only be left by a process of our pid that has ended,
    // or planted: a link is removed as itself, never followed.
    struct stat st {};
    for (const std::string* own : {&path, &bound_path}) {
        if (::lstat(own->c_str(), &st) != 0) continue;
        bool removable = S_ISLNK(st.st_mode) || S_ISSOCK(st.st_mode);
        if (!removable || !unlink_if_same(*own, st)) {
            error = *own + " is in the way";
            return false;
        }
    }

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("no socket: ") + std::strerror(errno);
        return false;
    }
    // The socket file takes its mode from the umask at bind: 0600 from the
    // start, with no moment in which another user could connect.
    mode_t old_mask = ::umask(0177);
    int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    int bind_errno = errno;
    ::umask(old_mask);
    // Named only once it listens: a door that finds it then can connect.
    if (bound != 0 || ::listen(fd, 8) != 0 || ::rename(bound_path.c_str(), path.c_str()) != 0 ||
        ::lstat(path.c_str(), &st) != 0) {
        error = path + ": " + std::strerror(bound != 0 ? bind_errno : errno);
        if (bound == 0) {
            ::unlink(bound_path.c_str());
        }
        ::close(fd);
        return false;
    }
    listen_fd_ = fd;
    path_ = path;
    socket_device_ = st.st_dev;
    socket_inode_ = st.st_ino;
    screen_ = &screen;
    frame_sent_ = false;
    info_.node = node;
    info_.pid = pid;
    return true;
}

void WatchChannel::set_info(const Info& info) {
    Info next = info;
    next.pid = info_.pid;
    if (next == info_) return;
    info_ = next;
    std::string encoded = encode(info_);
    for (Peer& p : peers_) {
        if (p.attached) p.next_info = encoded;
    }
}

bool WatchChannel::watched() const {
    return std::any_of(peers_.begin(), peers_.end(),
                       [](const Peer& p) { return p.attached && !p.hang_up; });
}

bool WatchChannel::take_key(std::string& key) {
    if (keys_.empty()) return false;
    key = std::move(keys_.front());
    keys_.pop_front();
    return true;
}

std::vector<PollWant> WatchChannel::poll_wants() const {
    std::vector<PollWant> wants;
    if (!is_open()) return wants;
    if (linux_io::monotonic_ms() >= accept_paused_until_ms_)
        wants.push_back({listen_fd_, true, false});
    for (const Peer& p : peers_) {
        bool waiting = !p.out.empty() || !p.next_info.empty() || !p.next_frame.empty();
        wants.push_back({p.fd, !p.hang_up, waiting});
    }
    return wants;
}

void WatchChannel::service(int timeout_ms) {
    if (!is_open()) return;
    if (timeout_ms > 0) {
        std::vector<pollfd> fds;
        for (const PollWant& w : poll_wants()) {
            short events = static_cast<short>((w.read ? POLLIN : 0) | (w.write ? POLLOUT : 0));
            fds.push_back({w.fd, events, 0});
        }
        ::poll(fds.data(), fds.size(), timeout_ms);
    }
    serve([](int) { return true; });
}

bool WatchChannel::due() const {
    if (!is_open()) return false;
    for (const Peer& p : peers_) {
        if (!p.out.empty() || !p.next_info.empty() || !p.next_frame.empty() || p.hang_up)
            return true;
    }
    if (watched() && (!frame_sent_ || screen_->generation() != sent_generation_)) return true;
    return next_deadline_ms() == 0;
}

int WatchChannel::next_deadline_ms() const {
    if (!is_open()) return -1;
    std::int64_t now = linux_io::monotonic_ms();
    std::int64_t next = -1;
    auto take = [&](std::int64_t at) {
        std::int64_t in = at > now ? at - now : 0;
        if (next < 0 || in < next) next = in;
    };
    if (now < accept_paused_until_ms_) take(accept_paused_until_ms_);
    for (const Peer& p : peers_) {
        if (!p.asked && !p.hang_up) take(p.since_ms + limits_.first_message_ms + 1);
        if (p.stalled_since_ms >= 0) take(p.stalled_since_ms + limits_.stall_ms + 1);
    }
    constexpr std::int64_t kLongestMs = 24L * 3600 * 1000;
    return next < 0 ? -1 : static_cast<int>(next < kLongestMs ? next : kLongestMs);
}

void WatchChannel::serve(const std::function<bool(int fd)>& ready) {
    if (!is_open()) return;
    std::int64_t now = linux_io::monotonic_ms();
    std::size_t known = peers_.size();
    if (ready(listen_fd_)) accept_peers(now);
    bool changed = !frame_sent_ || screen_->generation() != sent_generation_;
    std::string frame;
    for (std::size_t i = 0; i < peers_.size(); ++i) {
        Peer& p = peers_[i];
        // A connection accepted just now may have spoken already.
        if (!p.hang_up && (i >= known || ready(p.fd))) read_peer(p);
        if (!p.asked && !p.hang_up && now - p.since_ms > limits_.first_message_ms) {
            p.hang_up = true;
        }
        if (p.attached && !p.hang_up && changed) {
            if (frame.empty()) frame = encode_screen(*screen_);
            p.next_frame = frame;
        }
    }
    if (changed && !frame.empty()) {
        sent_generation_ = screen_->generation();
        frame_sent_ = true;
    }
    for (Peer& p : peers_)
        flush(p, now);
    drop_closed();
}

void WatchChannel::accept_peers(std::int64_t now) {
    if (now < accept_paused_until_ms_) return;
    for (;;) {
        int fd = linux_io::retry_eintr(
            [&] { return ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); });
        if (fd < 0) {
            if (errno == ECONNABORTED) continue;
            // Out of descriptors or memory the listener stays readable: polling
            // it would wake the door at once, over and over, so it rests a while.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                accept_paused_until_ms_ = now + kAcceptPauseMs;
            }
            return;  // EAGAIN: none waits; anything else: try at the next service
        }
        std::string_view refusal;
        if (!peer_allowed(fd)) {
            refusal = "only the door's own user or root may watch it";
        } else if (peers_.size() >= limits_.connections) {
            refusal = "too many connections to this door";
        }
        if (!refusal.empty()) {
            send_some(fd, encode(Refused{std::string(refusal)}));
            ::close(fd);
            continue;
        }
        Peer p;
        p.fd = fd;
        p.since_ms = now;
        peers_.push_back(std::move(p));
    }
}

void WatchChannel::read_peer(Peer& peer) {
    char chunk[kReadChunk];
    for (int i = 0; i < kReadsPerService && !peer.hang_up; ++i) {
        ssize_t n = linux_io::retry_eintr(
            [&] { return ::recv(peer.fd, chunk, sizeof chunk, MSG_DONTWAIT); });
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            // The watcher went (or broke): nothing more can reach it.
            peer.hang_up = true;
            peer.out.clear();
            peer.next_info.clear();
            peer.next_frame.clear();
            return;
        }
        // What came before a fault is taken; nothing after it.
        peer.decoder.feed(std::string_view(chunk, static_cast<std::size_t>(n)));
        Message m;
        while (!peer.hang_up && peer.decoder.next(m))
            handle(peer, m);
        if (peer.decoder.failed()) {
            peer.out += encode(Refused{"the door cannot read what was sent"});
            peer.next_frame.clear();
            peer.hang_up = true;
        }
    }
}

void WatchChannel::handle(Peer& peer, const Message& message) {
    peer.asked = true;
    if (std::holds_alternative<InfoRequest>(message)) {
        peer.next_info = encode(info_);
        // A query that only asks is answered and hung up.
        if (!peer.attached) peer.hang_up = true;
    } else if (std::holds_alternative<Attach>(message)) {
        if (peer.attached) return;
        for (Peer& other : peers_) {
            if (!other.attached || other.hang_up) continue;
            other.next_frame.clear();
            other.next_info.clear();
            other.out += encode(Refused{"another watcher has taken over"});
            other.attached = false;
            other.hang_up = true;
        }
        peer.attached = true;
        peer.next_info = encode(info_);
        peer.next_frame = encode_screen(*screen_);
    } else if (const Key* key = std::get_if<Key>(&message)) {
        if (peer.attached && keys_.size() < limits_.keys) keys_.push_back(key->key);
    } else if (std::holds_alternative<Detach>(message)) {
        peer.attached = false;
        peer.hang_up = true;
        peer.next_frame.clear();
        peer.next_info.clear();
    } else {
        peer.hang_up = true;
    }
}

void WatchChannel::flush(Peer& peer, std::int64_t now) {
    if (peer.fd < 0) return;
    for (;;) {
        if (peer.out.empty()) {
            if (!peer.next_info.empty()) {
                peer.out.swap(peer.next_info);
            } else if (!peer.next_frame.empty()) {
                peer.out.swap(peer.next_frame);
            } else {
                peer.stalled_since_ms = -1;
                break;
            }
        }
        long n = send_some(peer.fd, peer.out);
        if (n < 0) {
            peer.out.clear();
            peer.next_info.clear();
            peer.next_frame.clear();
            peer.hang_up = true;
            break;
        }
        if (n == 0) {
            if (peer.stalled_since_ms < 0) peer.stalled_since_ms = now;
            if (now - peer.stalled_since_ms > limits_.stall_ms) {
                peer.out.clear();
                peer.next_info.clear();
                peer.next_frame.clear();
                peer.hang_up = true;
            }
            break;
        }
        peer.stalled_since_ms = -1;
        peer.out.erase(0, static_cast<std::size_t>(n));
    }
    if (peer.hang_up && peer.out.empty() && peer.next_info.empty() && peer.next_frame.empty()) {
        ::close(peer.fd);
        peer.fd = -1;
    }
}

void WatchChannel::drop_closed() {
    std::erase_if(peers_, [](const Peer& p) { return p.fd < 0; });
}

void WatchChannel::close(std::string_view how) {
    if (!is_open()) return;
    // Removed first, and only while it is still the socket this door made: a
    // watcher whose connection closes then finds it gone and knows the door ended.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == socket_device_ &&
        st.st_ino == socket_inode_) {
        ::unlink(path_.c_str());
    }
    for (Peer& p : peers_) {
        if (p.attached && !p.hang_up) {
            // A frame already going out must finish first; a waiting one is not needed now.
            p.next_frame.clear();
            p.next_info.clear();
            p.out += encode(Ended{std::string(how)});
        }
        if (!p.out.empty()) send_some(p.fd, p.out);
        ::close(p.fd);
    }
    peers_.clear();
    keys_.clear();
    ::close(listen_fd_);
    listen_fd_ = -1;
    screen_ = nullptr;
}

// --- the watcher's end ---

bool DoorLink::connect(const DoorSocket& door, std::string& error, int timeout_ms) {
    close();
    ended_ = false;
    decoder_ = Decoder(From::Door);
    struct stat st {};
    if (::lstat(door.path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        error = door.path + " is not a door's socket";
        return false;
    }
    // A door that is stopped accepts nothing: once its backlog is full a
    // connect would wait for good, so it is retried only up to the bound.
    std::int64_t until = linux_io::monotonic_ms() + timeout_ms;
    int err = connect_path(door.path, fd_);
    while (err == EAGAIN && linux_io::monotonic_ms() < until) {
        ::poll(nullptr, 0, 20);
        err = connect_path(door.path, fd_);
    }
    if (err == EINPROGRESS) {
        pollfd pfd{fd_, POLLOUT, 0};
        std::int64_t left = std::max<std::int64_t>(until - linux_io::monotonic_ms(), 0);
        socklen_t size = sizeof err;
        if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) {
            err = ETIMEDOUT;
        } else if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &size) != 0) {
            err = errno;
        }
    }
    if (err == EAGAIN) err = ETIMEDOUT;
    if (err != 0) {
        error = door.path + ": " + std::strerror(err);
        close();
        return false;
    }
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || cred.pid != door.pid) {
        error = door.path + " is not held by the door it names";
        close();
        return false;
    }
    if (!trusted_owner(cred.uid)) {
        error = door.path + " belongs to another user";
        close();
        return false;
    }
    // Sends wait for room from here on; reads never wait (MSG_DONTWAIT, poll).
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = door.path + ": " + std::strerror(errno);
        close();
        return false;
    }
    return true;
}

bool DoorLink::send(std::string_view bytes) {
    if (fd_ < 0) return false;
    while (!bytes.empty()) {
        ssize_t n = linux_io::retry_eintr(
            [&] { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); });
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool DoorLink::read_available() {
    if (fd_ < 0 || ended_) return false;
    char chunk[kReadChunk];
    for (;;) {
        ssize_t n =
            linux_io::retry_eintr([&] { return ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT); });
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0 || !decoder_.feed(std::string_view(chunk, static_cast<std::size_t>(n)))) {
            ended_ = true;
            return false;
        }
    }
}

std::optional<Message> DoorLink::receive(int timeout_ms) {
    Message m;
    std::int64_t until = linux_io::monotonic_ms() + timeout_ms;
    for (;;) {
        if (decoder_.next(m)) return m;
        if (fd_ < 0 || ended_) return std::nullopt;
        std::int64_t left = until - linux_io::monotonic_ms();
        if (left <= 0) return std::nullopt;
        pollfd pfd{fd_, POLLIN, 0};
        int r = ::poll(&pfd, 1, static_cast<int>(left));
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (r > 0) read_available();
    }
}

void DoorLink::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace kypran::watch
