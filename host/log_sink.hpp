// The host's log sink: one line per record on standard error,
// "2026-12-16T10:40:00.123Z INFO target: message".
//
// Records are held in a buffer of PIPE_BUF bytes and written out in one
// write(2) when the next record would not fit, and whenever log::flush() is
// called (before a session waits for its terminal, at the end of each
// transaction, before the host waits for connections), at exit, and from the
// handler of a fatal signal. A buffer never holds part of a line and one
// write of at most PIPE_BUF bytes is atomic on a pipe, so the lines of the
// host and of its session processes, which share the same standard error,
// do not interleave.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "support/log.hpp"

namespace vantrell::host {

// The line written for one record (with its final line break). Control
// characters of the target and the message are escaped (a line feed is
// written "\x0a"), so that one record is always one line: text typed at a
// terminal can never start a line of its own.
std::string format_record(std::chrono::system_clock::time_point when, log::Level level,
                          std::string_view target, std::string_view message);

// Appends `text` to `out` with its control characters escaped: bytes below
// 0x20 and 0x7F as \xNN, the C1 controls and the line and paragraph
// separators of Unicode (in UTF-8) as \uNNNN.
void append_escaped(std::string& out, std::string_view text);

// Installs the buffered standard-error sink, the maximum level and the flush
// function, and arranges for the buffer to be written out at exit.
void install_stderr_sink(log::Level max_level);

// Error records from now on are counted (see error_records), whatever the
// level: a level below error still writes none of them out.
void count_error_records();

// How many error records were emitted since count_error_records().
size_t error_records();

// When standard output is not a terminal, sends what the process writes to
// stdout (the file layer's record dumps, COBOL DISPLAY) through a buffer of
// the same kind, written out at the same points as the log: the record
// dumps, each followed by an fflush, then cost no system call of their own.
void buffer_stdout();

// Writes out both buffers now. Async-signal-safe.
void flush_output();

// Handlers for the signals that end a process (SIGSEGV, SIGBUS, SIGABRT,
// SIGFPE, SIGILL, SIGQUIT, SIGTERM, SIGINT, SIGHUP) that write out what the
// buffers hold, call `hook` (async-signal-safe work the process still owes,
// or none) and end the process by the signal's default action, so that its
// parent sees which signal ended it. The handler installed before is not
// called: the COBOL runtime's writes lines of its own to standard error, and
// closing the files on its way out would only write back what an unended
// transaction holds. A signal that is ignored (SIGHUP under nohup) stays
// ignored. Handlers installed later (the ENQ release) chain to these.
void install_crash_flush(void (*hook)(int) = nullptr);

}  // namespace vantrell::host
