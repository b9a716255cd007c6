#include <gtest/gtest.h>

#include "asset_table.h"

namespace brivana::host {
std::span<const AssetEntry> fixtureAssets();

namespace {

TEST(AssetTable, PathsFallBackToHtmlThenIndexThenTheEntryPage) {
  const AssetTable table(fixtureAssets());
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"/index.html", "/index.html"},     {"/about.html", "/about.html"},
      {"/about", "/about.html"},          {"/app", "/app/index.html"},
      {"/", "/index.html"},               {"/no/such/file.js", "/index.html"},
      {"", "/index.html"},                {"/about.html.js", "/about.html.js"},
  };
  for (const auto& c : cases) {
    auto asset = table.serve(c.request);
    ASSERT_TRUE(asset) << c.request;
    EXPECT_EQ(asset->path, c.served) << c.request;
  }
  EXPECT_EQ(table.serve("/nothing")->body, "<!doctype html><title>entry</title>");
  EXPECT_EQ(table.serve("/app/")->path, "/index.html") << "'/app/' + '/index.html' is not '/app/index.html'";
}

TEST(AssetTable, EntriesDecompressToTheirFiles) {
  const AssetTable table(fixtureAssets());
  EXPECT_EQ(table.serve("/about.html.js")->body, "console.log(1)");
  EXPECT_EQ(table.serve("/empty.txt")->body, "");
  const AssetEntry* entry = table.find("/app/index.html");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->originalSize, std::string("<p>app</p>").size());
}

TEST(AssetTable, DamagedEntriesAreNotServed) {
  const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37};
  const AssetEntry entries[] = {{"/index.html", garbage, sizeof garbage, 10}};
  EXPECT_FALSE(AssetTable(entries).serve("/"));
  EXPECT_FALSE(AssetTable({}).serve("/"));
}

TEST(AssetTable, ContentTypeFollowsTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-1.js", "text/javascript; charset=utf-8"},
      {"/assets/index-1.css", "text/css; charset=utf-8"},
      {"/assets/core.wasm", "application/wasm"},
      {"/logo.png", "image/png"},
      {"/personas/marcus.JPG", "image/jpeg"},
      {"/v1.2/README", "application/octet-stream"},
      {"/noext", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(contentTypeFor(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace brivana::host
