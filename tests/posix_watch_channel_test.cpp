// The watch channel over real Unix-domain sockets in a temporary folder: the
// door's end serviced in-process, watchers in-process or in a forked child.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "posix/system_clock.h"
#include "posix/watch_channel.h"
#include "posix/watcher.h"
#include "tests/harness.h"

namespace kypran::watch {
namespace {

using Clock = std::chrono::steady_clock;

long elapsed_ms(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// A bound on waiting for an event that only a hung program misses: far
// beyond what a loaded machine needs.
constexpr int kEventBoundMs = 20000;

// Services the door's end and reads the watcher's until done(), within a bound.
bool pump(WatchChannel& door, DoorLink* link, const std::function<bool()>& done,
          long bound_ms = kEventBoundMs) {
    auto start = Clock::now();
    for (;;) {
        door.service(0);
        if (link != nullptr) link->read_available();
        if (done()) return true;
        if (elapsed_ms(start) > bound_ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The next message the watcher holds, pumping for it.
std::optional<Message> next_message(WatchChannel& door, DoorLink& link) {
    Message m;
    bool got = pump(door, &link, [&] { return link.next(m); });
    if (!got) return std::nullopt;
    return m;
}

struct Folder {
    test::TempDir dir;
    std::string path(int node, std::int64_t pid = ::getpid()) const {
        return dir.str() + "/" + socket_name(node, pid);
    }
};

bool is_socket(const std::string& path, mode_t* mode = nullptr) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (mode != nullptr) *mode = st.st_mode & 07777;
    return S_ISSOCK(st.st_mode);
}

// A door in a child process that opens its channel as node (first becoming
// uid, when one is given) and waits to be killed. Its pid, or -1 when it could
// not start; opened tells whether its channel opened.
pid_t fork_door(const Folder& f, int node, int uid, bool& opened) {
    opened = false;
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t child = ::fork();
    if (child == 0) {
        Screen s;
        WatchChannel c;
        std::string e;
        bool became = uid < 0 || (::setgid(static_cast<gid_t>(uid)) == 0 &&
                                  ::setuid(static_cast<uid_t>(uid)) == 0);
        char ok = became && c.open(f.dir.str(), node, s, e) ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    if (child > 0 && ::read(ready[0], &ok, 1) != 1) ok = 0;
    ::close(ready[0]);
    ::close(ready[1]);
    opened = ok == 'y';
    return child;
}

DoorSocket only_door(const std::string& folder) {
    std::vector<DoorSocket> doors = find_doors(folder);
    EXPECT_EQ(doors.size(), 1u);
    return doors.empty() ? DoorSocket{} : doors.front();
}

TEST(WatchChannel, AWatcherSeesInfoAndScreenTypesKeysAndDetaches) {
    Folder f;
    Screen screen;
    screen.write_line("Welcome, caller");
    WatchChannel door;
    std::string error;
    ASSERT_TRUE(door.open(f.dir.str(), 2, screen, error)) << error;
    door.set_info({2, "ANN CALLER", "stdio", 41, 1'700'000'000, 0});

    mode_t mode = 0;
    ASSERT_TRUE(is_socket(f.path(2), &mode));
    EXPECT_EQ(mode, 0600u);
    DoorSocket found = only_door(f.dir.str());
    EXPECT_EQ(found.node, 2);
    EXPECT_EQ(found.pid, ::getpid());

    DoorLink link;
    ASSERT_TRUE(link.connect(found, error)) << error;
    ASSERT_TRUE(link.send(encode(Attach{})));
    std::optional<Message> info = next_message(door, link);
    ASSERT_TRUE(info && std::holds_alternative<Info>(*info));
    EXPECT_EQ(std::get<Info>(*info).caller, "ANN CALLER");
    EXPECT_EQ(std::get<Info>(*info).minutes_left, 41);
    EXPECT_EQ(std::get<Info>(*info).pid, ::getpid());
    std::optional<Message> frame = next_message(door, link);
    ASSERT_TRUE(frame && std::holds_alternative<Screen>(*frame));
    EXPECT_EQ(std::get<Screen>(*frame).row_text(1).substr(0, 15), "Welcome, caller");
    EXPECT_TRUE(door.watched());

    // A change of screen and of info both reach it; a --who query is answered beside it.
    screen.write_line("Menu");
    door.set_info({2, "ANN CALLER", "stdio", 40, 1'700'000'000, 0});
    DoorLink query;
    ASSERT_TRUE(query.connect(found, error)) << error;
    ASSERT_TRUE(query.send(encode(InfoRequest{})));
    std::optional<Message> answer = next_message(door, query);
    ASSERT_TRUE(answer && std::holds_alternative<Info>(*answer));
    EXPECT_EQ(std::get<Info>(*answer).minutes_left, 40);
    EXPECT_TRUE(pump(door, &query, [&] { return query.ended(); })) << "a query is hung up";
    std::optional<Message> update = next_message(door, link);
    ASSERT_TRUE(update && std::holds_alternative<Info>(*update));
    std::optional<Message> menu = next_message(door, link);
    ASSERT_TRUE(menu && std::holds_alternative<Screen>(*menu));
    EXPECT_EQ(std::get<Screen>(*menu).row_text(2).substr(0, 4), "Menu");
    EXPECT_TRUE(door.watched());

    // Keys arrive as the local keyboard gives them, in order.
    ASSERT_TRUE(link.send(encode_key(std::string{'\0', 59}) + encode_key("y")));
    std::string key;
    ASSERT_TRUE(pump(door, &link, [&] { return door.take_key(key); }));
    EXPECT_EQ(key, std::string({'\0', 59}));
    ASSERT_TRUE(door.take_key(key));
    EXPECT_EQ(key, "y");

    ASSERT_TRUE(link.send(encode(Detach{})));
    EXPECT_TRUE(pump(door, &link, [&] { return !door.watched() && link.ended(); }));
    EXPECT_TRUE(door.is_open());
    door.close("normal end");
    EXPECT_FALSE(std::filesystem::exists(f.path(2)));
    EXPECT_TRUE(find_doors(f.dir.str()).empty());
}

TEST(WatchChannel, TheDoorEndingIsToldAndANewerWatcherTakesOver) {
    Folder f;
    Screen screen;
    WatchChannel door;
    std::string error;
    ASSERT_TRUE(door.open(f.dir.str(), 1, screen, error)) << error;
    DoorSocket d = only_door(f.dir.str());

    DoorLink first, second;
    ASSERT_TRUE(first.connect(d, error) && first.send(encode(Attach{})));
    ASSERT_TRUE(pump(door, &first, [&] { return door.watched(); }));
    ASSERT_TRUE(second.connect(d, error) && second.send(encode(Attach{})));
    bool refused = false;
    ASSERT_TRUE(pump(door, &first, [&] {
        Message m;
        while (first.next(m))
            refused = refused || std::holds_alternative<Refused>(m);
        return refused && first.ended();
    }));
    EXPECT_TRUE(door.watched());

    // Keys of the older one are no longer taken; the newer one hears the end.
    door.close("carrier lost");
    std::string how;
    Message m;
    EXPECT_TRUE(pump(door, &second, [&] {
        while (second.next(m)) {
            if (const Ended* e = std::get_if<Ended>(&m)) how = e->how;
        }
        return second.ended();
    }));
    EXPECT_EQ(how, "carrier lost");
    EXPECT_FALSE(std::filesystem::exists(f.path(1)));
}

// What a waiting door does: poll what poll_wants() names, then serve what it found ready.
void wait_and_serve(WatchChannel& door, int timeout_ms) {
    std::vector<pollfd> fds;
    for (const PollWant& w : door.poll_wants()) {
        short events = static_cast<short>((w.read ? POLLIN : 0) | (w.write ? POLLOUT : 0));
        fds.push_back({w.fd, events, 0});
    }
    ::poll(fds.data(), fds.size(), timeout_ms);
    door.serve([&](int fd) {
        for (const pollfd& p : fds) {
            if (p.fd == fd) return p.revents != 0;
        }
        return false;
    });
}

TEST(WatchChannel, AWaitingDoorAsksOnlyWhatIsReadyAndSendsWhatIsDue) {
    Folder f;
    Screen screen;
    WatchChannel::Limits limits;
    // Far more than a loaded machine takes from the connect to the look at the bound.
    limits.first_message_ms = 600000;
    WatchChannel door(limits);
    std::string error;
    ASSERT_TRUE(door.open(f.dir.str(), 3, screen, error)) << error;
    EXPECT_FALSE(door.due());
    EXPECT_EQ(door.next_deadline_ms(), -1) << "nobody connected: no time bound";

    DoorLink link;
    ASSERT_TRUE(link.connect(only_door(f.dir.str()), error)) << error;
    // Connected but silent: the first-message bound is the next deadline.
    wait_and_serve(door, 1000);
    int bound = door.next_deadline_ms();
    EXPECT_GT(bound, 600000 - kEventBoundMs);
    EXPECT_LE(bound, 600001);
    ASSERT_TRUE(link.send(encode(Attach{})));
    for (int i = 0; i < 20 && !door.watched(); ++i)
        wait_and_serve(door, 100);
    ASSERT_TRUE(door.watched());
    ASSERT_TRUE(link.receive(kEventBoundMs).has_value());  // the info
    ASSERT_TRUE(link.receive(kEventBoundMs).has_value());  // the screen
    EXPECT_FALSE(door.due()) << "all sent, nothing changed: the wait may sleep";
    EXPECT_EQ(door.next_deadline_ms(), -1);

    // A change of screen goes out without the door asking any socket.
    screen.write_line("Menu");
    EXPECT_TRUE(door.due());
    ASSERT_TRUE(link.send(encode_key("k")));
    door.serve([](int) { return false; });
    std::optional<Message> frame = link.receive(kEventBoundMs);
    ASSERT_TRUE(frame && std::holds_alternative<Screen>(*frame));
    EXPECT_FALSE(door.due());
    std::string key;
    EXPECT_FALSE(door.take_key(key)) << "nothing ready was said: the key is not read yet";
    wait_and_serve(door, 1000);
    ASSERT_TRUE(door.take_key(key));
    EXPECT_EQ(key, "k");
    door.close("normal end");
}

TEST(WatchChannel, BadOrSilentWatchersAreHungUp) {
    Folder f;
    Screen screen;
    WatchChannel::Limits limits;
    limits.first_message_ms = 50;
    WatchChannel door(limits);
    std::string error;
    ASSERT_TRUE(door.open(f.dir.str(), 1, screen, error)) << error;
    DoorSocket d = only_door(f.dir.str());

    // Bytes no watcher sends: the key before them is kept, then a refusal and the end.
    DoorLink bad;
    ASSERT_TRUE(bad.connect(d, error));
    ASSERT_TRUE(bad.send(encode(Attach{}) + encode_key("a") + std::string("K\0\x01\x00", 4)));
    bool refused = false;
    EXPECT_TRUE(pump(door, &bad, [&] {
        Message m;
        while (bad.next(m))
            refused = refused || std::holds_alternative<Refused>(m);
        return bad.ended();
    }));
    EXPECT_TRUE(refused);
    std::string key;
    ASSERT_TRUE(door.take_key(key));
    EXPECT_EQ(key, "a");
    EXPECT_FALSE(door.watched());

    // A connection that says nothing is closed after the first-message limit.
    DoorLink silent;
    ASSERT_TRUE(silent.connect(d, error));
    EXPECT_TRUE(pump(door, &silent, [&] { return silent.ended(); }));
}

// A door's channel with one watcher attached that reads nothing until told.
struct StuckWatcher {
    explicit StuckWatcher(int stall_ms) : door(limits_for(stall_ms)) {
        std::string error;
        EXPECT_TRUE(door.open(f.dir.str(), 1, screen, error)) << error;
        EXPECT_TRUE(slow.connect(only_door(f.dir.str()), error) && slow.send(encode(Attach{})));
        EXPECT_TRUE(pump(door, nullptr, [&] { return door.watched(); }));
    }
    static WatchChannel::Limits limits_for(int stall_ms) {
        WatchChannel::Limits limits;
        limits.stall_ms = stall_ms;
        return limits;
    }
    Folder f;
    Screen screen;
    WatchChannel door;
    DoorLink slow;
};

TEST(WatchChannel, AStuckWatcherGetsTheNewestScreenAndNeverHoldsTheDoorUp) {
    // A stall limit far beyond this test's run, so that a slow machine never
    // hangs the watcher up while it is merely behind.
    StuckWatcher w(600000);
    ASSERT_TRUE(w.door.watched());

    // Hundreds of frames while the watcher reads nothing: the door's sends never
    // wait (a blocking one would hang here, with the watcher's buffer full).
    for (int i = 0; i < 400; ++i) {
        w.screen.write_line("frame " + std::to_string(i));
        w.door.service(0);
    }
    EXPECT_TRUE(w.door.watched());

    // Now it reads: fewer frames than changes, and the last is the newest screen.
    int frames = 0;
    Screen last;
    auto drain = [&] {
        Message m;
        while (w.slow.next(m)) {
            if (const Screen* s = std::get_if<Screen>(&m)) {
                last = *s;
                ++frames;
            }
        }
        return last.row_text(Screen::kRows - 1).substr(0, 9) == "frame 399";
    };
    EXPECT_TRUE(pump(w.door, &w.slow, drain));
    EXPECT_LT(frames, 400);
}

TEST(WatchChannel, AWatcherThatStopsReadingForGoodIsHungUp) {
    StuckWatcher w(200);
    ASSERT_TRUE(w.door.watched());
    for (int i = 0; w.door.watched() && i < 30000; ++i) {
        w.screen.write_line("more");
        w.door.service(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(w.door.watched());
}

// A door whose watcher fell so far behind that the door hung it up: the real
// watcher, on a pseudo-terminal in a child, stopped while the screen changes.
TEST(WatchChannel, AWatcherHungUpByTheDoorDoesNotSayTheDoorEnded) {
    Folder f;
    Screen screen;
    WatchChannel::Limits limits;
    limits.stall_ms = 100;
    WatchChannel door(limits);
    std::string error;
    ASSERT_TRUE(door.open(f.dir.str(), 1, screen, error)) << error;
    int master = -1;
    winsize size{30, 100, 0, 0};
    pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(60);
        ::setenv("TERM", "xterm", 1);
        if (::chdir(f.dir.str().c_str()) != 0) ::_exit(8);
        ::_exit(run_watch(-1, 0, std::cout, std::cerr));
    }
    std::string shown;
    auto drain = [&] {
        char buf[4096];
        pollfd p{master, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            shown.append(buf, static_cast<std::size_t>(n));
        }
    };
    EXPECT_TRUE(pump(
        door, nullptr,
        [&] {
            drain();
            return door.watched();
        },
        kEventBoundMs));
    ::kill(child, SIGSTOP);
    for (int i = 0; door.watched() && i < 30000; ++i) {
        screen.write_line("more " + std::to_string(i));
        door.service(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(door.watched());
    ::kill(child, SIGCONT);
    int status = -1;
    pump(
        door, nullptr,
        [&] {
            drain();
            return ::waitpid(child, &status, WNOHANG) == child;
        },
        kEventBoundMs);
    drain();
    ::close(master);
    ASSERT_TRUE(WIFEXITED(status)) << shown;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(shown.find("kypran: the door hung up this watcher; the door goes on"),
              std::string::npos)
        << shown;
}

// Accepting with no descriptor left: the listener stays readable, so the door
// stops polling it for a while rather than waking at once again and again.
TEST(WatchChannel, AcceptingWithNoDescriptorLeftRestsTheListener) {
    Folder f;
    Screen screen;
    WatchChannel door;
    std::string error;
    ASSERT_TRUE(door.open(f.dir.str(), 1, screen, error)) << error;
    DoorLink query;
    ASSERT_TRUE(query.connect(only_door(f.dir.str()), error) && query.send(encode(InfoRequest{})));

    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    int lowest_free = ::dup(query.fd());
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit none = old;
    none.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    door.service(0);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_TRUE(door.poll_wants().empty()) << "the listener is still polled";

    // After the rest the waiting query is taken and answered.
    std::optional<Message> answer = next_message(door, query);
    EXPECT_TRUE(answer && std::holds_alternative<Info>(*answer));
}

// A socket file left behind, as a killed door leaves it.
void leave_dead_socket(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    ::listen(fd, 1);
    ::close(fd);
}

TEST(WatchChannel, SocketsOfKilledDoorsAreRemovedAndOurNameReplaced) {
    Folder f;
    // A door killed before it could remove its socket.
    bool opened = false;
    pid_t child = fork_door(f, 3, -1, opened);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(opened);
    EXPECT_EQ(only_door(f.dir.str()).pid, child);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(is_socket(f.path(3, child)));

    // One at this door's own name too (a process of our pid that ended).
    leave_dead_socket(f.path(4));
    EXPECT_TRUE(find_doors(f.dir.str()).empty());
    EXPECT_FALSE(std::filesystem::exists(f.path(3, child)));
    leave_dead_socket(f.path(4));

    Screen screen;
    WatchChannel door;
    std::string error;
    ASSERT_TRUE(door.open(f.dir.str(), 4, screen, error)) << error;
    EXPECT_EQ(only_door(f.dir.str()).node, 4);
}

// What the node's claim found decides which dead sockets opening clears: none
// (the node was given back), the node's own, or every node's.
TEST(WatchChannel, OpeningClearsTheDeadSocketsItIsToldMayBeLeft) {
    pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    using Dead = DeadSockets;
    struct Case {
        Dead dead;
        bool own_node_left, other_node_left;
    } cases[] = {
        {Dead::None, true, true},
        {Dead::OfThisNode, false, true},
        {Dead::OfEveryNode, false, false},
    };
    for (const Case& c : cases) {
        Folder f;
        leave_dead_socket(f.path(4, ended));
        leave_dead_socket(f.path(5, ended));
        Screen screen;
        WatchChannel door;
        std::string error;
        ASSERT_TRUE(door.open(f.dir.str(), 4, screen, error, c.dead)) << error;
        EXPECT_EQ(is_socket(f.path(4, ended)), c.own_node_left) << static_cast<int>(c.dead);
        EXPECT_EQ(is_socket(f.path(5, ended)), c.other_node_left) << static_cast<int>(c.dead);
    }
}

// A door names its socket only once it listens: until then it is bound under
// a name of its pid that no other door takes for a dead door's, unless that
// pid has ended.
TEST(WatchChannel, ASocketNotYetListeningIsLeftToItsLiveDoor) {
    Folder f;
    auto new_name = [&](std::int64_t pid) {
        return f.dir.str() + "/.kypran-watch.new." + std::to_string(pid);
    };
    pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    leave_dead_socket(new_name(1));  // pid 1 lives for as long as the machine does
    leave_dead_socket(new_name(ended));

    EXPECT_TRUE(find_doors(f.dir.str()).empty());
    EXPECT_TRUE(is_socket(new_name(1))) << "a live door's socket, not listening yet";
    EXPECT_FALSE(std::filesystem::exists(new_name(ended)));

    Screen screen;
    WatchChannel door;
    std::string error;
    ASSERT_TRUE(door.open(f.dir.str(), 2, screen, error)) << error;
    EXPECT_EQ(only_door(f.dir.str()).node, 2);
    EXPECT_FALSE(std::filesystem::exists(new_name(::getpid()))) << "renamed once it listened";
}

TEST(WatchChannel, ALinkAtTheSocketsNameIsNeverFollowed) {
    Folder f;
    f.dir.write("victim", "keep me");
    std::string target = f.dir.str() + "/victim";
    ASSERT_EQ(::symlink(target.c_str(), f.path(5).c_str()), 0);

    Screen screen;
    WatchChannel door;
    std::string error;
    ASSERT_TRUE(door.open(f.dir.str(), 5, screen, error)) << error;
    EXPECT_TRUE(is_socket(f.path(5)));
    EXPECT_EQ(f.dir.read("victim"), "keep me");
    door.close("normal end");

    // A watcher will not connect through a link either, nor list one.
    std::string other = f.dir.str() + "/real";
    leave_dead_socket(other);
    ASSERT_EQ(::symlink(other.c_str(), f.path(6).c_str()), 0);
    EXPECT_TRUE(find_doors(f.dir.str()).empty());
    DoorLink link;
    EXPECT_FALSE(link.connect({f.path(6), 6, ::getpid()}, error));

    // Anything else at the name is not the door's to remove: it goes on without.
    f.dir.write(socket_name(7, ::getpid()), "a SysOp's file");
    WatchChannel blocked;
    EXPECT_FALSE(blocked.open(f.dir.str(), 7, screen, error));
    EXPECT_EQ(f.dir.read(socket_name(7, ::getpid())), "a SysOp's file");
}

// A listener that never accepts, as a door stopped with Ctrl-Z: room in its
// backlog for one connection, and every probe leaves one.
TEST(WatchChannel, AStoppedDoorHoldsUpNoOtherDoorNorWatcher) {
    Folder f;
    DoorSocket stuck{f.path(1), 1, ::getpid()};
    int stopped = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, stuck.path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(stopped, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(stopped, 0), 0);

    // In a child, which the alarm ends should a connect wait for good.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(15);
        for (int i = 0; i < 3; ++i) {
            if (find_doors(f.dir.str()).size() != 1) ::_exit(1);  // still listed: it lives
        }
        Screen s;
        WatchChannel other;
        std::string e;
        if (!other.open(f.dir.str(), 2, s, e)) ::_exit(2);
        DoorLink link;
        if (link.connect(stuck, e)) ::_exit(3);
        ::_exit(0);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    ::close(stopped);
    ASSERT_TRUE(WIFEXITED(status)) << "held up until the alarm";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// In a child as user nobody: 0 refused by the door's uid check, 1 not even
// connected (the socket's mode), 2 let in, 3 no answer.
int watch_as_nobody(const DoorSocket& d) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 9;
    DoorLink link;
    std::string error;
    if (!link.connect(d, error)) return 1;
    link.send(encode(Attach{}));
    std::optional<Message> m = link.receive(kEventBoundMs);
    if (!m) return 3;
    return std::holds_alternative<Refused>(*m) ? 0 : 2;
}

int child_status(WatchChannel& door, pid_t child) {
    int status = -1;
    pump(
        door, nullptr, [&] { return ::waitpid(child, &status, WNOHANG) == child; }, 5000);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WatchChannel, AnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    Folder f;
    ::chmod(f.dir.str().c_str(), 0755);
    Screen screen;
    WatchChannel door;
    std::string error;
    ASSERT_TRUE(door.open(f.dir.str(), 1, screen, error)) << error;
    DoorSocket d = only_door(f.dir.str());

    pid_t child = ::fork();
    if (child == 0) ::_exit(watch_as_nobody(d));
    EXPECT_EQ(child_status(door, child), 1) << "the socket's mode keeps others out";

    // Even with the mode opened up, the peer's uid is checked.
    ::chmod(f.path(1).c_str(), 0666);
    child = ::fork();
    if (child == 0) ::_exit(watch_as_nobody(d));
    EXPECT_EQ(child_status(door, child), 0);
    EXPECT_FALSE(door.watched());
}

// Another user's socket in a shared folder, with a live listener of the pid
// its name gives: neither listed, nor removed, nor connected to by a third
// user, who is told a door of another user runs there; root lists it and
// connects to it.
TEST(WatchChannel, OnlyRootTrustsASocketOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    Folder f;
    ::chmod(f.dir.str().c_str(), 0777);
    bool opened = false;
    pid_t child = fork_door(f, 1, 65534, opened);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(opened);
    pid_t other = ::fork();
    if (other == 0) {
        if (::setgid(65533) != 0 || ::setuid(65533) != 0) ::_exit(9);
        std::size_t unreachable = 0;
        if (!find_doors(f.dir.str(), &unreachable).empty() || unreachable != 1) ::_exit(1);
        DoorLink link;
        std::string error;
        ::_exit(link.connect({f.path(1, child), 1, child}, error) ? 2 : 0);
    }
    int status = -1;
    ::waitpid(other, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(is_socket(f.path(1, child)));
    std::vector<DoorSocket> doors = find_doors(f.dir.str());
    ASSERT_EQ(doors.size(), 1U);
    EXPECT_EQ(doors[0].pid, child);
    DoorLink link;
    std::string error;
    EXPECT_TRUE(link.connect(doors[0], error)) << error;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST(WatchChannel, WhoListsADoorOnOneLineWithItsTextsMadeHarmless) {
    std::int64_t now = 1'700'000'000;
    LocalTime t = local_time_of(now - 600);
    char since[6];
    std::snprintf(since, sizeof since, "%02d:%02d", t.hour, t.minute);
    Info info{3, "ANN \x1b[2J\x8A", "fd:5", 1, now - 600, 77};
    EXPECT_EQ(door_line(info, now, false),
              "node 3: ANN ?[2J?, fd:5, 1 minute left, since " + std::string(since) + " (pid 77)");
    EXPECT_EQ(door_line(info, now, true).substr(0, 20), "node 3: ANN \u2190[2J\u00E8");
    // A call that began on another day shows its date.
    info.started_at = now - 3 * 86400;
    info.minutes_left = 12;
    std::string line = door_line(info, now, false);
    EXPECT_NE(line.find("12 minutes left, since " +
                        std::to_string(local_time_of(now - 3 * 86400).year) + "-"),
              std::string::npos)
        << line;
}

}  // namespace
}  // namespace kypran::watch
