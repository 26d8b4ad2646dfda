/*
 * Atomically adds or subtracts one with sequentially consistent ordering and returns the new
 * value.
 */
#include "MetaAtomic.h"

int metaAtomicIncr(int* value)
{
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

int metaAtomicDecr(int* value)
{
    return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}
