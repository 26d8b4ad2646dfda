// A singly linked list of pool records (programs, streams) that keeps its
// count and its tail.
#pragma once

namespace mp2dmux {

template <typename T>
struct RecordList {
    int count = 0;
    T* first = nullptr;
    T* last = nullptr;

    void Append(T* record);
    T* PopFront();
    // Unlinks and returns the first record the predicate accepts.
    template <typename Match>
    T* Extract(Match match);
};

template <typename T>
void RecordList<T>::Append(T* record)
{
    record->next = nullptr;
    if (last)
        last->next = record;
    else
        first = record;
    last = record;
    ++count;
}

template <typename T>
T* RecordList<T>::PopFront()
{
    T* record = first;
    if (!record)
        return nullptr;
    first = record->next;
    if (!first)
        last = nullptr;
    --count;
    record->next = nullptr;
    return record;
}

template <typename T>
template <typename Match>
T* RecordList<T>::Extract(Match match)
{
    T* previous = nullptr;
    for (T* record = first; record; previous = record, record = record->next) {
        if (!match(*record))
            continue;
        (previous ? previous->next : first) = record->next;
        if (last == record)
            last = previous;
        --count;
        record->next = nullptr;
        return record;
    }
    return nullptr;
}

} // namespace mp2dmux
