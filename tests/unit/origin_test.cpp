// Which pages are of the application's own origin (and so may call the commands), and where the
// http and https forms of that origin are shown.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/origin.hpp"

namespace qola::core {
namespace {

struct OriginCase {
  const char* address;
  bool own;
};

class AppOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(AppOrigin, IsTheAssetHostWithoutPortOrUserInformation) {
  EXPECT_EQ(is_app_origin(GetParam().address), GetParam().own) << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AppOrigin,
    ::testing::Values(
        OriginCase{"qola://localhost/index.html", true}, OriginCase{"qola://localhost", true},
        OriginCase{"QOLA://localhost/guide?x#y", true},
        // Another web origin, with storage of its own, on the same host.
        OriginCase{"qola://localhost:8080/", false}, OriginCase{"qola://user@localhost/", false},
        OriginCase{"qola://:secret@localhost/", false},
        // Other hosts, and the http and https forms (shown on the own scheme).
        OriginCase{"qola://LOCALHOST/", false}, OriginCase{"qola://other/", false},
        OriginCase{"qola:///index.html", false}, OriginCase{"https://qola.invalid/", false},
        OriginCase{"http://localhost/", false}, OriginCase{"about:blank", false},
        OriginCase{"", false}));

struct AssetAddressCase {
  const char* address;
  std::optional<std::string> shown_at;
};

class AssetAddress : public ::testing::TestWithParam<AssetAddressCase> {};

TEST_P(AssetAddress, KeepsPathQueryAndFragmentOnTheOwnOrigin) {
  EXPECT_EQ(asset_address_for(GetParam().address), GetParam().shown_at) << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AssetAddress,
    ::testing::Values(
        AssetAddressCase{"https://qola.invalid/guide", "qola://localhost/guide"},
        AssetAddressCase{"http://qola.invalid", "qola://localhost/"},
        AssetAddressCase{"HTTPS://QOLA.INVALID:8443/a/b?x=1#y", "qola://localhost/a/b?x=1#y"},
        AssetAddressCase{"https://user:secret@qola.invalid/guide", "qola://localhost/guide"},
        AssetAddressCase{"https://qola.invalid/a/../b/%41", "qola://localhost/b/%41"},
        // The own scheme already is where the asset is shown; everything else is not ours.
        AssetAddressCase{"qola://localhost/guide", std::nullopt},
        AssetAddressCase{"https://x.qola.invalid/", std::nullopt},
        AssetAddressCase{"ftp://qola.invalid/", std::nullopt},
        AssetAddressCase{"https://example.com/", std::nullopt},
        AssetAddressCase{"not an address", std::nullopt}));

}  // namespace
}  // namespace qola::core
