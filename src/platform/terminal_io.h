// The terminal's input and output, below the session and the renderer:
// opening the terminal that standard output shows, every write to it, and
// what the keys among its input are.
//
// Every control sequence the program sends to a terminal, and what for:
//   ESC [ 6 n          asks where the cursor stands: at start, and after a
//                      resume or a new size, where the drawing is to go again
//   ESC [ 0 m          default colours, before the first drawing
//   ESC [ ? 25 l / h   hides the cursor while the program draws / shows it again
//   ESC [ ? 7 l / h    autowrap off while drawing (every cell is placed) / on again
//   ESC [ row ; col H  places the cursor where its place is not known (the first
//                      drawing, a hand-over)
//   ESC [ n A / B, ESC [ n G, CR
//                      moves it relative to where it is: for a cell, a scroll,
//                      and to the drawing's top, where it waits between writes
//   ESC [ 1 ; bottom r scroll margins above a row that must not scroll; the top
//                      stays at row 1 so that lines leaving it reach the scrollback
//   ESC [ r            margins back to the whole screen (homes the cursor)
//   LF                 at the margins' bottom row: scrolls one line
//   ESC [ 2 K          blanks row 1 where a one-row margin cannot be set
//   BEL                the bell
//   CR LF              after Ctrl-Z, so that the shell starts on a row of its own;
//                      at start, after a partial line on the last row
//   LF ...             at the last row, margins off: scrolls up the rows that the
//                      drawing needs below the shell's lines, as a start does
//   ESC 7 / ESC 8      keep the cursor while the margins are set or reset
//   ESC [ J, ESC [ K   erase from the cursor down and the row (after a resize
//                      from the parked cursor: the old drawing, rewrapped or
//                      cut), never from the top left corner, which some
//                      terminals take for a clear that keeps the screen in
//                      their scrollback
//   ESC ( 0 / ESC ( B  DEC special graphics for line drawing / the usual set
//                      again, on a terminal that is not UTF-8
// Nothing else is sent; with TERM=dumb none of these (see plain_terminal.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The terminal that standard output shows, opened for reading the cursor
// report as well as for drawing.
int open_output_terminal();

// Whether the program's process group is the terminal's foreground one (or
// the terminal is not the program's own, so that nothing it does stops it).
bool in_foreground(int fd);

// Writes to the terminal: a paused terminal is waited for in poll, which a
// stop ends, and after a stop only within the stop's bound; output paused by
// the user is resumed then. False unless every byte went. Safe in a signal handler.
bool write_terminal(int fd, const void* bytes, std::size_t count);

// The keys among bytes read from a terminal: every cursor report
// (ESC [ row ; col R), and the start of one that they end in, left out.
std::string keys_only(std::string_view bytes);

// Formats ESC [ row ; col H into `out` (room for 32 bytes) without the C
// library, for a signal handler; gives its length.
std::size_t format_move(char* out, int row, int col);

}  // namespace platform
