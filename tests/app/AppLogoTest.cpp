// The program's logo is read through the bounded XML reader and draws.

#include "app/AppLogo.h"

#include <gtest/gtest.h>

namespace plinova::test
{
TEST (AppLogo, ReadsAndDraws)
{
    const auto logo = createAppLogoDrawable();
    ASSERT_NE (logo, nullptr);
    EXPECT_FALSE (logo->getDrawableBounds().isEmpty());
}
} // namespace plinova::test
