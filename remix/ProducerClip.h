#pragma once

// One clip of a material library: a media file on disk (picture, short
// video or audio) with its identifier. A plain value; the JSON form lives
// with ProducerGroup.

#include <chrono>
#include <string>

using ProducerTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

class ProducerClip
{
public:
    // A new clip: a fresh identifier, version 1, created now.
    ProducerClip(const std::string& name, const std::string& filePath);

    std::string name;      // UTF-8; the file name with its extension
    std::string uuid;      // the key of every lookup
    int version = 1;
    ProducerTime createTime;
    std::string filePath;  // absolute, forward slashes
};
