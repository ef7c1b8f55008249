// The session entry point: one call is one terminal session.
#pragma once

#include <vector>

#include "config/lib.hpp"
#include "config/pct.hpp"
#include "support/error.hpp"
#include "terminal/telnet/telnet.hpp"

namespace vantrell {

// Negotiates TN3270E on `conn`, sends the BIND-IMAGE record, starts the COBOL
// runtime (COB_LIBRARY_PATH must already name the program folders), connects
// the configured database, creates the process-wide task state and runs the
// good-morning transaction, then every transaction named by RETURN TRANSID.
//
// The connection and the program control table move into the task state and
// stay there until the process ends (the terminal is not closed on return).
// Returns success when a program ends without naming a next transaction, or
// when the terminal leaves before the negotiation is over (left_before_start);
// otherwise the session's error ("Program finished with code: 12",
// "Invalid transaction: ABCD", "No PCT table was found.", "Already init", a
// negotiation or I/O error). A program that runs ABEND SECTION ends the
// process inside this call.
__attribute__((visibility("default"))) Result<void> handle(dorvane::telnet::Connection conn,
                                                           std::vector<vantrell_config::pct::Entry> pct,
                                                           std::vector<vantrell_config::fct::Entry> fct,
                                                           vantrell_config::Config config);

// Whether handle() returned success because the terminal left (closed or
// reset its connection) before the TN3270E negotiation was over: a
// connection that never became a session, such as a load balancer's check.
__attribute__((visibility("default"))) bool left_before_start();

// Whether the session's terminal has gone (closed, reset, its input ended,
// or a wait on it ran out); false in a process without a session. Waits for
// resources that other sessions hold look at it: a user who leaves while a
// key waits ends the session as between two screens.
bool terminal_gone();

// Starts the COBOL runtime (once per process) without its handlers of the
// signals that ask a process to end (SIGTERM, SIGINT, SIGHUP, SIGQUIT,
// SIGPIPE): they keep the actions they had. Every process that runs
// sessions starts it through here.
__attribute__((visibility("default"))) void start_cobol_runtime();

// Posts and closes every ENQ semaphore the session still holds. The
// transaction loop does it after each transaction; ABEND SECTION does it
// before it ends the process, because a named semaphore outlives the process
// and would otherwise stay locked for every other session.
void release_held_semaphores();

}  // namespace vantrell
