/*
 * Fills in a new clip without opening or checking the file it names.
 */
#include "remix/ProducerClip.h"

#include "remix/MaterialLibraryUtil.h"

ProducerClip::ProducerClip(const std::string& name, const std::string& filePath)
    : name(name)
    , uuid(MyDiy_generateUUID())
    , createTime(std::chrono::system_clock::now())
    , filePath(filePath)
{
}
