// Telnet on the caller's line, through libtelnet. Owns no descriptor: the line
// layer reads and writes the socket and hands the bytes through here, so the
// protocol can be fed and checked byte by byte.
//
// The door offers WILL ECHO and WILL SUPPRESS-GO-AHEAD (the client neither
// echoes nor waits for line ends), BINARY both ways (code page 437 bytes pass
// as they are) and asks DO TERMINAL-TYPE and DO NAWS. Every other option the
// client asks for is refused. A client that never negotiates (raw TCP) still
// works: its bytes come through as data. A COMPRESS2 start marker from the
// client (a server's feature, which no client sends) is removed before
// libtelnet sees it, so the client's stream is never inflated: what follows
// it is taken as it came.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct telnet_t;

namespace kypran {

struct WindowSize {
    int columns = 0;  // 0: the client does not know
    int rows = 0;
    bool operator==(const WindowSize&) const = default;
};

class TelnetSession {
  public:
    TelnetSession();
    ~TelnetSession();
    TelnetSession(const TelnetSession&) = delete;
    TelnetSession& operator=(const TelnetSession&) = delete;

    // Queues the opening negotiation.
    void start();
    // The caller's data among bytes read from the wire: negotiation and
    // subnegotiation removed, IAC IAC as 255, CR LF and CR NUL as one CR
    // (also when split across reads). Answers to the client queue as output.
    std::string receive(std::string_view wire);
    // Queues data for the caller: 255 doubled, nothing else changed.
    void send(std::string_view data);
    // The wire bytes queued so far (answers and data, in order), taken.
    std::string take_output();
    bool has_output() const { return !output_.empty(); }

    // True once the client has given its terminal type, or refused to (WONT,
    // also in answer to the door's DO, which libtelnet reports no event for).
    bool terminal_type_answered() const { return terminal_type_answered_; }
    // The first name the client gave, as sent.
    const std::optional<std::string>& terminal_type() const { return terminal_type_; }
    // The last window size the client told (NAWS).
    const std::optional<WindowSize>& window_size() const { return window_size_; }

  private:
    friend struct TelnetEvents;
    void take_data(const char* bytes, std::size_t size);
    // What libtelnet is given of the wire bytes; notes the client's refusals.
    void screen(std::string_view wire, std::string& out);
    void after_iac(unsigned char b, std::string& out);

    // Where the screen is in the client's command syntax, across reads.
    enum class Scan { Data, Iac, Negotiation, SbOption, Sb, SbIac, Marker, MarkerIac };

    telnet_t* telnet_ = nullptr;
    std::string output_;
    std::string* data_ = nullptr;  // receive's result while telnet_recv runs
    bool after_cr_ = false;        // a CR was the last data byte: LF or NUL next is dropped
    Scan scan_ = Scan::Data;
    unsigned char verb_ = 0;  // WILL, WONT, DO or DONT awaiting its option
    bool terminal_type_asked_ = false;
    bool terminal_type_answered_ = false;
    std::optional<std::string> terminal_type_;
    std::optional<WindowSize> window_size_;
};

}  // namespace kypran
