#pragma once

#include <chrono>

struct bufferevent;
struct evhttp;

namespace bvhttp {

// Closes a connection that has neither sent nor taken anything for a while:
// one opened and then left holds a descriptor for good otherwise, and
// enough of them leave none for the clients that come after.
//
// The HTTP library's time-out counts for reading and writing alike, and the
// library goes on reading while it writes an answer, to see a client go: a
// client that takes a long answer steadily, sending nothing meanwhile, would
// be cut off once the time has passed. So while an answer is being written
// only its progress counts, and what the client sends counts again once the
// answer is out. A body counts as it comes, however slowly it comes.

// Every connection the server accepts from now on is closed after `time`
// without progress.
void closeIdleConnections(evhttp* http, std::chrono::milliseconds time);

// Times a connection of that server, made without a socket yet, by the
// progress of its answers while it has one to write.
void timeAnswersByProgress(bufferevent* connection);

}  // namespace bvhttp
