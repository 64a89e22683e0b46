/*
 * Checks how the options of an overlay mount are split into lower layers, upper directory and work
 * directory. The cases cover the escapes used by different kernels, and each result keeps the
 * layers in the order of the options.
 */
#include "reclaim/overlay_layers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace koru {
namespace {

struct LayerCase {
  std::string name;
  std::string options;
  // Lower layers first, then the upper and work directories; an absent option leaves its part
  // empty.
  OverlayLayers expected;
};

class OverlayLayersOf : public ::testing::TestWithParam<LayerCase> {};

TEST_P(OverlayLayersOf, ReadsTheLayerOptions) {
  EXPECT_EQ(overlay_layers(GetParam().options), GetParam().expected);
}

// Splitting has to come before decoding: \072 is a colon, so /a\072b:/c decoded first would fall
// into three names instead of two. In the older form \134 is a backslash, so \134: means a colon
// within the name. Values of the += options are one layer each, and an escape without three octal
// digits stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, OverlayLayersOf,
    ::testing::Values(
        LayerCase{"ReadWrite",
                  "rw,lowerdir=/l1:/l2,upperdir=/u,workdir=/w,redirect_dir=on",
                  {{"/l1", "/l2"}, "/u", "/w"}},
        LayerCase{"ReadOnly", "ro,lowerdir=/a:/b:/c", {{"/a", "/b", "/c"}, "", ""}},
        LayerCase{"SpaceTabNewlineCommaBackslash",
                  "rw,lowerdir=/a\\040b\\011c\\012d,upperdir=/u\\054v\\134w,workdir=/w",
                  {{"/a b\tc\nd"}, "/u,v\\w", "/w"}},
        // Recent kernels escape a colon inside a layer's name.
        LayerCase{"EscapedColonRecentKernel", "lowerdir=/a\\072b:/c", {{"/a:b", "/c"}, "", ""}},
        // Older kernels show the name as given, the user's "\:" with its backslash escaped.
        LayerCase{"EscapedColonOlderKernel", "lowerdir=/a\\134:b:/c", {{"/a:b", "/c"}, "", ""}},
        LayerCase{
            "EscapedBackslashOlderKernel", "lowerdir=/a\\134\\134:/c", {{"/a\\", "/c"}, "", ""}},
        LayerCase{"LoneBackslashKept", "lowerdir=/a\\134b", {{"/a\\b"}, "", ""}},
        LayerCase{"DataOnlyLayers", "lowerdir=/l1::/d1::/d2", {{"/l1", "/d1", "/d2"}, "", ""}},
        LayerCase{"AppendedLayers",
                  "lowerdir+=/l1,lowerdir+=/l\\0542,datadir+=/d",
                  {{"/l1", "/l,2", "/d"}, "", ""}},
        LayerCase{"EmptyValuesNameNothing", "lowerdir=,lowerdir+=,datadir+=,upperdir=", {}},
        LayerCase{"LaterUpperWins", "upperdir=/u1,upperdir=/u2", {{}, "/u2", ""}},
        LayerCase{"NoLayerOptions", "rw,xino=off,index=on", {}}, LayerCase{"Empty", "", {}},
        LayerCase{"BrokenEscapesStayText",
                  "lowerdir=/a\\9:/b\\07,upperdir=/u\\",
                  {{"/a\\9", "/b\\07"}, "/u\\", ""}}),
    [](const ::testing::TestParamInfo<LayerCase>& info) { return info.param.name; });

}  // namespace
}  // namespace koru
