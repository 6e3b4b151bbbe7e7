#include "door/caller_line.h"

#include "door/serial_line.h"

namespace kypran {

void send_on_line(Door& door, std::string_view bytes, ClearToSend cts) {
    if (cts == ClearToSend::Wait) wait_clear_to_send(door);
    Line& line = door.platform.line();
    if (!line.holds_output()) door.held_location = door.location;
    line.serial_write(bytes);
}

void send_piece_on_line(Door& door, std::string_view color, std::string_view text) {
    Line& line = door.platform.line();
    if (!line.holds_output()) door.held_location = door.location;
    // The text's clear-to-send wait would find the status the colour's
    // found: holding bytes changes nothing on the line, and a write at the
    // held limit may as well come after the text.
    line.serial_write_colored(color, text);
}

void send_line_end_on_line(Door& door, std::string_view text) {
    wait_clear_to_send(door);
    Line& line = door.platform.line();
    if (!line.holds_output()) door.held_location = door.location;
    // An empty text holds nothing (a closed port fails at the CR all the same).
    if (!text.empty()) line.serial_write(text);
    // Without modem lines the line feed's wait would find what the line's
    // found: nothing happens on the line while bytes are held.
    if (!on_modem_lines(door)) {
        line.serial_write("\r\n");
        return;
    }
    line.serial_write("\r");
    still_clear_to_send(door);
    if (!line.holds_output()) door.held_location = door.location;
    line.serial_write("\n");
}

void end_of_line_on_line(Door& door) {
    door.platform.line().flush_line_end();
}

Bytes receive_from_caller(Door& door) {
    if (!line_in_use(door) || door.platform.line().serial_input_empty()) return {};
    return door.platform.line().serial_read_byte();
}

}  // namespace kypran
