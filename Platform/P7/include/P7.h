#pragma once

#include "bv/ITraceChannel.h"

// The trace library: the system's log. Programs and the engine load it by
// name ("libp7.so") and reach it through the two entry points below; without
// it they simply do not trace.
//
// Every channel writes one line per Trace call:
//
//   2024-05-01 12:34:56.789012 INFO  Brevanta Core/Engine/x.cpp:42 Start: message
//
// that is the local time with microseconds, the level name (DEBUG, INFO,
// WARN, ERROR, FATAL, or L<n> for another number), the channel name, the
// call site and the formatted message. Lines of all channels of a node go to
// the node's destination, whole and never interleaved, whichever thread
// writes them.
//
// Configuration text. Blank-separated words; words that begin with "/P7."
// are options, everything else (such as the leading program name "dummy")
// is ignored:
//
//   /P7.Addr=stderr       lines go to standard error (the default)
//   /P7.Addr=none         lines are dropped
//   /P7.Addr=file:<path>  lines are appended to the file at the absolute
//                         path; the file is created (mode 0640) when missing,
//                         never truncated, and a symbolic link is refused
//   /P7.Verb=<level>      lines below this level are dropped: 1 to 5 or
//                         debug, info, warning, error, fatal (default 1)
//
// A destination that cannot be used (unknown form, file that cannot be
// opened) leaves the previous one, standard error at first, and says so on
// standard error.
//
// ITraceChannel::Reconfigure takes the same option words, or a bare
// destination in the forms above ("file:/var/log/x", "none"); an empty text
// returns to standard error. Options a text does not name keep their value.
// The new settings apply to every channel of the node.
//
// Telemetry counters belong to a channel: at most 256, created by name with
// a range (a name created twice gives the same counter), sampled by
// identifier; the range describes the counter for display and a sample
// keeps its value also outside it; a counter created disabled ignores its
// samples. The last sample and the names can be read back.

// Makes a node from a configuration text (null reads as empty). The parameter
// is not used. BV_OK with the node in *out (one reference), BV_FAIL for a null
// out or without memory.
extern "C" BVRESULT BV_CreateTraceNode(char const* traceOptions, ITraceNode** out,
                                       unsigned int parameter);

// Makes a channel of the node with that name (null reads as empty); the
// channel keeps the node alive. BV_OK with the channel in *out (one
// reference), BV_FAIL for a null or foreign node, a null out or without
// memory.
extern "C" BVRESULT BV_CreateTraceChannel(ITraceNode* node, char const* name,
                                          ITraceChannel** out);
