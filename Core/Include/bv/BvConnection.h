#pragma once

#include "MetaString.h"

class IBaseComponent;

// One wire between an output pin of a producer and an input pin of a
// consumer, as the format operations of IBaseComponent receive it and as a
// component lists its own connections. The component pointers are borrowed:
// they stay valid while the wire stands.
struct __BV_CONNECTION
{
    IBaseComponent* pOutput = nullptr;  // the producer
    int outputPin = 0;
    CMetaString outputName;
    IBaseComponent* pInput = nullptr;   // the consumer
    int inputPin = 0;
    CMetaString inputName;
};
