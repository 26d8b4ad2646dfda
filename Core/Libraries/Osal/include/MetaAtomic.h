#pragma once

// Counters shared between threads without a lock. Both operations are
// sequentially consistent and return the counter's new value.
int metaAtomicIncr(int* value);
int metaAtomicDecr(int* value);
