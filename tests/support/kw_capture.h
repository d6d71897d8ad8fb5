// Captures what a printer writes to a stream, as a string.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

template <typename Print>
std::string kw_capture(Print print)
{
    FILE *f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    if (f == nullptr)
        return "";
    print(f);
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out.append(buffer, n);
    std::fclose(f);
    return out;
}
