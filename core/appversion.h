// Version and revision of this build, as they appear in reports, dump names and the update test.
#pragma once

constexpr const char16_t* APP_VERSION_TEXT = u"27.1.6";
constexpr unsigned APP_REVISION = 6919;
