#pragma once

// Include in a test that renders through MLT: starts MLT once per test binary.

#include "engines/FenraMlt.h"
#include <gtest/gtest.h>

namespace fenra::test {
class MltEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (!FenraMltStarted())
            FenrainitMlt(QString());
        ASSERT_TRUE(FenraMltStarted()) << "MLT did not start";
    }
};

inline ::testing::Environment* const kMltEnvironment =
    ::testing::AddGlobalTestEnvironment(new MltEnvironment);
} // namespace fenra::test
