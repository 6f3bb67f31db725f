#include <core/icon_choice.hpp>

#include <gtest/gtest.h>

#include <array>
#include <vector>

#ifdef QOLA_HAVE_EMBEDDED_FIXTURE
#include <core/embedded_assets.hpp>
#endif

namespace {

using qola::core::EmbeddedBlob;
using qola::core::icon_images_from_blobs;
using qola::core::IconImage;
using qola::core::nearest_icon;

const std::array<IconImage, 6> kIcons = {
    {{16, {}}, {32, {}}, {48, {}}, {64, {}}, {128, {}}, {256, {}}}};

TEST(IconChoice, NearestSizeTiesToTheLarger) {
  const struct {
    int wanted;
    int chosen;
  } cases[] = {
      {0, 32},    {-5, 32},   {1, 16},    {16, 16},          {24, 32}, {23, 16},
      {40, 48},   {56, 64},   {55, 48},   {96, 128},         {95, 64}, {100, 128},
      {192, 256}, {191, 128}, {512, 256}, {2147483647, 256},
  };
  for (const auto& c : cases) {
    const IconImage* icon = nearest_icon(kIcons, c.wanted);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->size, c.chosen) << "wanted " << c.wanted;
  }
}

TEST(IconChoice, OrderOfTheListDoesNotMatter) {
  const std::array<IconImage, 3> shuffled = {{{256, {}}, {16, {}}, {48, {}}}};
  EXPECT_EQ(nearest_icon(shuffled, 32)->size, 48);  // 16 and 48 are both 16 away
  EXPECT_EQ(nearest_icon(shuffled, 0)->size, 48);
  EXPECT_EQ(nearest_icon(shuffled, 300)->size, 256);
}

TEST(IconChoice, EmptyListGivesNothing) {
  EXPECT_EQ(nearest_icon({}, 32), nullptr);
}

TEST(IconChoice, IconsAreTakenFromTheirBlobKeys) {
  const unsigned char png[] = {0x89, 'P', 'N', 'G'};
  const std::vector<EmbeddedBlob> blobs = {
      {"icon-16.png", png}, {"icon-256.png", png}, {"other.png", png},   {"icon-.png", png},
      {"icon-0.png", png},  {"icon-032.png", png}, {"icon-1x.png", png}, {"icon-99999.png", png},
      {"icon-64.PNG", png}, {"icon-48.png", {}},
  };
  const std::vector<IconImage> icons = icon_images_from_blobs(blobs);
  ASSERT_EQ(icons.size(), 3u);
  EXPECT_EQ(icons[0].size, 16);
  EXPECT_EQ(icons[0].png.data(), png);
  EXPECT_EQ(icons[1].size, 256);
  EXPECT_EQ(icons[2].size, 48);
}

#ifdef QOLA_HAVE_EMBEDDED_FIXTURE
TEST(IconChoice, ExecutableCarriesSixPngSizes) {
  const auto icons = qola::generated::icon_images();
  std::vector<int> sizes;
  for (const IconImage& icon : icons) {
    sizes.push_back(icon.size);
    ASSERT_GT(icon.png.size(), 24u);
    const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), icon.png.begin()));
    // Width and height from the IHDR chunk, big-endian.
    const auto& p = icon.png;
    const int width = (p[16] << 24) | (p[17] << 16) | (p[18] << 8) | p[19];
    const int height = (p[20] << 24) | (p[21] << 16) | (p[22] << 8) | p[23];
    EXPECT_EQ(width, icon.size);
    EXPECT_EQ(height, icon.size);
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64, 128, 256}));
  EXPECT_EQ(nearest_icon(icons, 0)->size, 32);
}
#endif

}  // namespace
