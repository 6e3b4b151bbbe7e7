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

constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kWill = 251, kWont = 252, kDo = 253,
                        kDont = 254;
// MCCP2: what follows IAC SB COMPRESS2 IAC SE would be inflated by libtelnet.
constexpr unsigned char kCompress2 = 86;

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
    std::string screened;
    screen(wire, screened);
    std::string data;
    data_ = &data;
    telnet_recv(telnet_, screened.data(), screened.size());
    data_ = nullptr;
    return data;
}

// Follows libtelnet's parser byte for byte, holding each IAC back until the
// byte after it shows what it starts. A command inside a subnegotiation ends
// it, as in libtelnet, so no marker hides inside another subnegotiation (nor
// inside one libtelnet gave up on as too long).
void TelnetSession::screen(std::string_view wire, std::string& out) {
    out.reserve(wire.size() + 4);
    auto put = [&out](unsigned char a, unsigned char b) {
        out.push_back(static_cast<char>(a));
        out.push_back(static_cast<char>(b));
    };
    for (char c : wire) {
        auto b = static_cast<unsigned char>(c);
        switch (scan_) {
            case Scan::Data:
                if (b == kIac) {
                    scan_ = Scan::Iac;
                } else {
                    out.push_back(c);
                }
                break;
            case Scan::Iac:
                after_iac(b, out);
                break;
            case Scan::Negotiation:
                out.push_back(c);
                if (verb_ == kWont && b == TELNET_TELOPT_TTYPE) terminal_type_answered_ = true;
                scan_ = Scan::Data;
                break;
            case Scan::SbOption:
                if (b == kCompress2) {
                    scan_ = Scan::Marker;
                    break;
                }
                put(kIac, kSb);
                out.push_back(c);
                scan_ = Scan::Sb;
                break;
            case Scan::Sb:
                if (b == kIac) {
                    scan_ = Scan::SbIac;
                } else {
                    out.push_back(c);
                }
                break;
            case Scan::SbIac:
                if (b == kIac) {
                    put(kIac, kIac);
                    scan_ = Scan::Sb;
                } else {
                    put(kIac, kSe);
                    scan_ = Scan::Data;
                    if (b != kSe) after_iac(b, out);
                }
                break;
            case Scan::Marker:
                if (b == kIac) scan_ = Scan::MarkerIac;
                break;
            case Scan::MarkerIac:
                if (b == kIac) {
                    scan_ = Scan::Marker;
                } else {
                    scan_ = Scan::Data;
                    if (b != kSe) after_iac(b, out);
                }
                break;
        }
    }
}

void TelnetSession::after_iac(unsigned char b, std::string& out) {
    if (b == kSb) {
        scan_ = Scan::SbOption;  // IAC SB goes on once its option is known
        return;
    }
    out.push_back(static_cast<char>(kIac));
    out.push_back(static_cast<char>(b));
    if (b == kWill || b == kWont || b == kDo || b == kDont) {
        verb_ = b;
        scan_ = Scan::Negotiation;
    } else {
        scan_ = Scan::Data;
    }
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
