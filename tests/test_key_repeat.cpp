#include <gtest/gtest.h>

#include "platform/keyboard_hook_os.h"

using platform::KeyRepeatFilter;

TEST(KeyRepeat, AHeldKeyCountsOnceUntilReleased) {
    KeyRepeatFilter keys;
    EXPECT_TRUE(keys.press(78, 1000));
    EXPECT_FALSE(keys.press(78, 1030));  // the system repeats the held key
    EXPECT_FALSE(keys.press(78, 2400));
    EXPECT_TRUE(keys.press(79, 2410)) << "another key is its own press";
    keys.release(78);
    EXPECT_TRUE(keys.press(78, 2450));
    keys.clear();
    EXPECT_TRUE(keys.press(79, 2460));
}

TEST(KeyRepeat, AKeyDownAfterALongQuietSpellIsANewPress) {
    // The key-up never arrived (hook removed meanwhile): the key must not stay silent for good.
    KeyRepeatFilter keys;
    EXPECT_TRUE(keys.press(78, 1000));
    EXPECT_FALSE(keys.press(78, 1000 + KeyRepeatFilter::REPEAT_GAP_MS - 1));
    EXPECT_TRUE(keys.press(78, 1000 + 2 * KeyRepeatFilter::REPEAT_GAP_MS));
}

TEST(KeyRepeat, TheEventClockMayWrapAround) {
    KeyRepeatFilter keys;
    EXPECT_TRUE(keys.press(78, 0xFFFFFF00u));
    EXPECT_FALSE(keys.press(78, 0x00000010u)) << "0x110 ms later";
    EXPECT_TRUE(keys.press(78, 0x00001000u));
}
