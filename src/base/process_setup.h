// What every program of this project does first in main: the daemon, backup-monitor-check and the
// unit tests, so that all three meet the network the same way.
#pragma once

namespace backup_monitor {

// Ignores SIGPIPE. A peer that closes its end while we write (an SMTP server mid-conversation, a
// webhook server that resets, a restarted syslog daemon) then gives the writer EPIPE, which it
// reports, instead of ending the process. No handler is installed: every termination signal keeps
// its default action.
void SetUpProcess();

// Blocks SIGHUP, the daemon's reload signal, in the calling thread and so in every thread it
// starts afterwards. The signal then stays pending until WaitForReloadSignal takes it, whichever
// thread was running when it came; a thread that did not block it would take it by its default
// action instead, which ends the process. The daemon calls it before it starts any thread.
void BlockReloadSignal();

// Waits until a SIGHUP is pending and takes it. No handler runs: the caller does the reload in
// plain code, on its own thread.
void WaitForReloadSignal();

// Makes every thread allocate from the one main malloc arena. A check run lives on a thread of
// its own and holds some 100 kB (a TLS connection, its buffers, the message) for as long as its
// webhook post and e-mail take, up to a minute; with glibc's default each overlapping run gets an
// arena of its own, and each of up to ten arenas keeps its high-water mark and its free pages,
// and picks up the long-lived objects (pooled HTTP handles, TLS sessions, cached DNS answers)
// that pin them. Runs wait on the network, not on the allocator, so one arena costs nothing. The
// daemon calls it before it starts any thread: arenas that exist stay.
void UseOneMallocArena();

// Hands the free pages of the heap back to the kernel, the holes between live blocks included
// (glibc by itself gives back only what is free at the top). Called after each scheduled run, so
// the daemon's resident memory follows what it really holds instead of the peak of its busiest
// minute.
void ReturnFreedMemory();

}  // namespace backup_monitor
