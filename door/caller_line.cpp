#include "door/caller_line.h"

#include "door/serial_line.h"

namespace kypran {

namespace {

// The bytes are the step's; on modem lines they leave before the next check.
void send_now_or_hold(Door& door, std::string_view bytes) {
    Line& line = door.platform.line();
    line.mark_held(door.location);
    line.serial_write(bytes);
    if (on_modem_lines(door)) line.flush();
}

}  // namespace

void send_on_line(Door& door, std::string_view bytes, ClearToSend cts) {
    if (cts == ClearToSend::Wait) wait_clear_to_send(door);
    send_now_or_hold(door, bytes);
}

void send_piece_on_line(Door& door, std::string_view color, std::string_view text) {
    if (!on_modem_lines(door)) {
        // Held together, the text's wait would find what the colour's found.
        Line& line = door.platform.line();
        line.mark_held(door.location);
        line.serial_write_colored(color, text);
        return;
    }
    // An empty colour string sends nothing, and the text's wait would then
    // look at a line on which nothing happened since the last.
    if (!color.empty()) {
        send_now_or_hold(door, color);
        wait_clear_to_send(door);
    }
    send_now_or_hold(door, text);
}

void send_line_end_on_line(Door& door, std::string_view text) {
    wait_clear_to_send(door);
    if (!on_modem_lines(door)) {
        Line& line = door.platform.line();
        line.mark_held(door.location);
        // An empty text holds nothing (a closed port fails at the CR all the same).
        if (!text.empty()) line.serial_write(text);
        line.serial_write("\r\n");
        return;
    }
    door.platform.line().mark_held(door.location);
    if (!text.empty()) door.platform.line().serial_write(text);
    send_now_or_hold(door, "\r");
    wait_clear_to_send(door);
    send_now_or_hold(door, "\n");
}

Bytes receive_from_caller(Door& door) {
    if (!line_in_use(door) || door.platform.line().serial_input_empty()) return {};
    return door.platform.line().serial_read_byte();
}

}  // namespace kypran
