#include "core/telnet_session.h"

#include <libtelnet.h>  // needs size_t, which the header above brings

#include <new>

namespace kypran {

namespace {

// What the door agrees to when the client asks; anything missing is refused.
// us: the door's side of the option; him: the client's.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},   {-1, 0, 0},
};

constexpr int kNawsSize = 4;

}  // namespace

struct TelnetEvents {
    static void handle(telnet_t* telnet, telnet_event_t* ev, void* user) {
        auto& s = *static_cast<TelnetSession*>(user);
        switch (ev->type) {
            case TELNET_EV_DATA:
                s.take_data(ev->data.buffer, ev->data.size);
                break;
            case TELNET_EV_SEND:
                s.output_.append(ev->data.buffer, ev->data.size);
                break;
            case TELNET_EV_WILL:
                // The client agreed to tell its terminal type: ask for it once.
                if (ev->neg.telopt == TELNET_TELOPT_TTYPE && !s.terminal_type_asked_) {
                    s.terminal_type_asked_ = true;
                    telnet_ttype_send(telnet);
                }
                break;
            case TELNET_EV_WONT:
                if (ev->neg.telopt == TELNET_TELOPT_TTYPE) s.terminal_type_answered_ = true;
                break;
            case TELNET_EV_TTYPE:
                if (ev->ttype.cmd == TELNET_TTYPE_IS && !s.terminal_type_) {
                    s.terminal_type_ = std::string(ev->ttype.name ? ev->ttype.name : "");
                    s.terminal_type_answered_ = true;
                }
                break;
            case TELNET_EV_SUBNEGOTIATION:
                if (ev->sub.telopt == TELNET_TELOPT_NAWS && ev->sub.size == kNawsSize) {
                    auto b = [ev](int i) { return static_cast<unsigned char>(ev->sub.buffer[i]); };
                    s.window_size_ = WindowSize{b(0) << 8 | b(1), b(2) << 8 | b(3)};
                }
                break;
            default:
                // Other commands (NOP, AYT, GA ...) and libtelnet's warnings
                // about malformed sequences: the parser has already resynced.
                break;
        }
    }
};

TelnetSession::TelnetSession() {
    telnet_ = telnet_init(kOptions, &TelnetEvents::handle, 0, this);
    if (telnet_ == nullptr) throw std::bad_alloc();
}

TelnetSession::~TelnetSession() {
    telnet_free(telnet_);
}

void TelnetSession::start() {
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
}

std::string TelnetSession::receive(std::string_view wire) {
    std::string data;
    data_ = &data;
    telnet_recv(telnet_, wire.data(), wire.size());
    data_ = nullptr;
    return data;
}

void TelnetSession::send(std::string_view data) {
    telnet_send(telnet_, data.data(), data.size());
}

std::string TelnetSession::take_output() {
    std::string out;
    out.swap(output_);
    return out;
}

void TelnetSession::take_data(const char* bytes, std::size_t size) {
    if (data_ == nullptr) return;
    for (std::size_t i = 0; i < size; ++i) {
        char c = bytes[i];
        if (after_cr_) {
            after_cr_ = false;
            if (c == '\n' || c == '\0') continue;
        }
        data_->push_back(c);
        after_cr_ = c == '\r';
    }
}

}  // namespace kypran
