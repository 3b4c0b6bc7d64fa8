#pragma once

// One decoder's entry in a shared fuzz program (FuzzTargetSelection.cpp): its name, its entry point
// and, where it states one, its allowance for a single allocation (FuzzSupport.cpp).

#include <cstddef>
#include <cstdint>

struct FuzzTarget {
    const char* name;
    int (*run)(const std::uint8_t* data, std::size_t size);
    std::size_t (*allocationAllowance)(std::size_t inputSize);
};

// Written by the build for each program (tests/fuzz/CMakeLists.txt).
extern const FuzzTarget orvantaFuzzTargets[];
extern const std::size_t orvantaFuzzTargetCount;
