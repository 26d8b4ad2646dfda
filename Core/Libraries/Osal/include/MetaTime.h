#pragma once

#include "MetaString.h"

// Sleeps; a failed sleep prints a debug line to standard output and returns.
void metaSleep(unsigned int ms);
void metaMicroSleep(unsigned int us);

// Wall clock in milliseconds, 32 bits and wrapping: for time-of-day use only,
// it jumps when the date is set. Measure intervals with metaTick.
unsigned int metaTime();
// Wall clock in microseconds.
unsigned long long metaTimeMicroseconds();
// CLOCK_MONOTONIC in nanoseconds.
unsigned long long metaTick();
// ticks x base / 1,000,000,000 without intermediate overflow: nanosecond
// ticks into a clock of `base` Hz.
unsigned long long metaTickToTimeBase(unsigned long long ticks, unsigned int base);
// time() in seconds.
long long metaNow();
// strftime of the time, broken down in UTC when utc is non-zero, else in
// local time; the format itself when the result does not fit 128 bytes or is
// empty.
CMetaString metaFormattedDate(CMetaString format, long long time, unsigned long utc);
// asctime of the local time now, its newline included.
CMetaString metaDate();
// second - first modulo 2^32: the distance between two metaTime values across
// a wrap.
unsigned int metaTimeDiff(unsigned int first, unsigned int second);
