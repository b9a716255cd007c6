#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "access_token.h"
#include "fixtures.h"
#include "picture.h"
#include "worker_api.h"
#include "worker_server.h"

namespace brivana::worker {
namespace {

std::string webpOf(cv::Size size) {
  return encodeWebp(fixtures::room(size), 70);
}

TEST(Webp, DecodesWhatItEncodes) {
  const auto bytes = webpOf({640, 360});
  const auto decoded = decodeWebp(bytes, {});
  ASSERT_TRUE(decoded.error.empty()) << decoded.error;
  EXPECT_EQ(decoded.bgr.size(), cv::Size(640, 360));
}

TEST(Webp, RefusesWhatIsNotAWholeWebpPictureOfAllowedSize) {
  const auto good = webpOf({320, 180});
  std::string corrupt = good;
  for (std::size_t i = 40; i < corrupt.size(); ++i) corrupt[i] = char(i * 7);
  std::vector<std::uint8_t> png;
  cv::imencode(".png", fixtures::room({32, 32}), png);
  struct Case {
    const char* what;
    std::string bytes;
    bool tooLarge;
  } cases[] = {
      {"empty", "", false},
      {"text", "mode:liveportrait", false},
      {"a RIFF header alone", std::string("RIFF\x10\0\0\0WEBP", 12), false},
      {"cut short", good.substr(0, good.size() / 2), false},
      {"damaged data", corrupt, false},
      {"a PNG", std::string(png.begin(), png.end()), false},
      {"wider than allowed", webpOf({1930, 16}), true},
      {"taller than allowed", webpOf({16, 1930}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto decoded = decodeWebp(c.bytes, {});
    EXPECT_TRUE(decoded.bgr.empty());
    EXPECT_FALSE(decoded.error.empty());
    EXPECT_EQ(decoded.tooLarge, c.tooLarge);
  }
}

TEST(PictureSize, ReadFromTheHeaderOfEachFormat) {
  for (const char* extension : {".jpg", ".png", ".webp"}) {
    SCOPED_TRACE(extension);
    std::vector<std::uint8_t> bytes;
    cv::imencode(extension, fixtures::room({123, 45}), bytes);
    const auto size = readPictureSize(std::string(bytes.begin(), bytes.end()));
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 123);
    EXPECT_EQ(size->height, 45);
  }
}

TEST(PictureSize, IsTheSizeTheDecoderWouldDecode) {
  // A segment walker that takes TEM for a segment with a length finds the hidden 16x16 header.
  const auto size = readPictureSize(fixtures::jpegWithHiddenFrameHeader(40000, 30000, 192));
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 40000);
  EXPECT_EQ(size->height, 30000);
  EXPECT_FALSE(readPictureSize(std::string("\xff\xd8\xff\xe0\x00\x10JFIF", 10)));
}

class WorkerApiTest : public ::testing::Test {
 protected:
  WorkerResponse post(const std::string& path, const std::string& body,
                      const std::string& contentType) {
    return api.handle({"POST", path, contentType, body});
  }
  WorkerResponse upload(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, data] : fields)
      body += "--b0undary\r\nContent-Disposition: form-data; name=\"" + name +
              "\"; filename=\"avatar.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n" + data + "\r\n";
    body += "--b0undary--\r\n";
    return post("/api/set-avatar", body, "multipart/form-data; boundary=b0undary");
  }
  nlohmann::json health() { return api.handle({"GET", "/health", "", ""}).body; }

  StudioSession session;
  WorkerApi api{session, "CPU · test", kDefaultCascadeDir};
};

TEST_F(WorkerApiTest, HealthNamesTheDeviceAndAsksForThePictureStream) {
  const auto h = health();
  EXPECT_EQ(h["gpu"], "CPU · test");
  EXPECT_EQ(h["wsFastPath"], true);
  EXPECT_EQ(h["webrtc"], false);
  EXPECT_EQ(h["mode"], "liveportrait");
  const auto offer = post("/api/offer", R"({"sdp":"v=0","type":"offer"})", "application/json");
  EXPECT_EQ(offer.status, 501);
  EXPECT_TRUE(offer.body["detail"].is_string());
  // Left out, the studio's own fall-back from the refused offer leads to the same stream.
  api.setWsFastPath(false);
  EXPECT_EQ(health()["wsFastPath"], false);
}

TEST_F(WorkerApiTest, HealthNeverNamesTheSession) {
  post("/api/set-mode", R"({"mode":"faceswap_hd"})", "application/json");
  ASSERT_FALSE(session.snapshot().id.empty());
  const auto h = health();
  EXPECT_FALSE(h.contains("sessionId"));
  EXPECT_EQ(h.dump().find(session.snapshot().id), std::string::npos);
}

TEST_F(WorkerApiTest, SetsEitherModeAndRefusesAnyOtherWithADetail) {
  EXPECT_EQ(post("/api/set-mode", R"({"mode":"faceswap_hd"})", "application/json").status, 200);
  EXPECT_EQ(health()["mode"], "faceswap_hd");
  for (const char* body : {R"({"mode":"cartoon"})", R"({"mode":"FACESWAP_HD"})", R"({"mode":""})",
                           R"({"mode":3})", R"({})", "mode=liveportrait", R"(["liveportrait"])"}) {
    SCOPED_TRACE(body);
    const auto r = post("/api/set-mode", body, "application/json");
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(r.body["detail"].is_string() && !r.body["detail"].get<std::string>().empty());
  }
  EXPECT_EQ(health()["mode"], "faceswap_hd");
}

TEST_F(WorkerApiTest, TakesAnAvatarUploadAndFindsItsFace) {
  const auto r = upload({{"image", fixtures::fileBytes(fixtures::portrait("elena"))}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["face"], true);
  EXPECT_EQ(r.body["width"], 1024);
  EXPECT_EQ(health()["avatar"], true);
}

TEST_F(WorkerApiTest, RefusesMalformedAndOversizedUploads) {
  std::vector<std::uint8_t> huge;
  cv::imencode(".jpg", cv::Mat(2000, 100, CV_8UC3, cv::Scalar(9, 9, 9)), huge);
  const std::string portrait = fixtures::fileBytes(fixtures::portrait("elena"));
  const std::vector<std::pair<std::string, std::string>> nine(9, {"note", "x"});
  struct Case {
    const char* what;
    WorkerResponse response;
    int status;
  } cases[] = {
      {"not a form", post("/api/set-avatar", portrait, "image/jpeg"), 415},
      {"no image field", upload({{"picture", portrait}}), 400},
      {"too many fields", upload(nine), 400},
      {"no closing boundary",
       post("/api/set-avatar",
            "--b0undary\r\nContent-Disposition: form-data; name=\"image\"\r\n\r\nxx",
            "multipart/form-data; boundary=b0undary"),
       400},
      {"not a picture", upload({{"image", "GIF89a this is no portrait"}}), 400},
      {"a damaged JPEG", upload({{"image", portrait.substr(0, 600)}}), 400},
      {"too many pixels", upload({{"image", std::string(huge.begin(), huge.end())}}), 413},
      // Both read as 16x16 to a walker of the segments; libjpeg decodes the other frame header.
      {"40000x40000 behind a TEM marker",
       upload({{"image", fixtures::jpegWithHiddenFrameHeader(40000, 40000, 192)}}), 413},
      {"30000x30000 behind a TEM marker",
       upload({{"image", fixtures::jpegWithHiddenFrameHeader(30000, 30000, 64 << 10)}}), 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.response.status, c.status);
    EXPECT_TRUE(c.response.body["detail"].is_string());
  }
  EXPECT_EQ(health()["avatar"], false);
}

TEST_F(WorkerApiTest, DisconnectEndsOnlyTheNamedSession) {
  post("/api/set-mode", R"({"mode":"faceswap_hd"})", "application/json");
  const std::string id = session.snapshot().id;
  EXPECT_EQ(post("/api/disconnect/someone-else", "", "").body["ended"], false);
  EXPECT_EQ(health()["mode"], "faceswap_hd");
  EXPECT_EQ(post("/api/disconnect/" + id, "", "").body["ended"], true);
  EXPECT_TRUE(session.snapshot().id.empty());
  EXPECT_EQ(health()["mode"], "liveportrait");
}

TEST(AccessToken, ComesOnlyFromAFileItsOwnerAloneMayRead) {
  namespace fs = std::filesystem;
  const auto dir = fs::temp_directory_path() / ("brivana-token-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto file = dir / "token";
  const auto write = [&](const std::string& text, fs::perms perms) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(file, perms);
  };
  const auto ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
  struct Case {
    const char* what;
    std::string text;
    fs::perms perms;
    std::string token;  // "" when refused
    const char* errorPart;
  } cases[] = {
      {"a token and a line end", "0123456789abcdef0123\n", ownerOnly, "0123456789abcdef0123", ""},
      {"readable by the group", "0123456789abcdef0123", ownerOnly | fs::perms::group_read, "",
       "chmod 600"},
      {"readable by anyone", "0123456789abcdef0123", ownerOnly | fs::perms::others_read, "",
       "chmod 600"},
      {"too short", "0123456789", ownerOnly, "", "16 to 256"},
      {"empty", "\n", ownerOnly, "", "16 to 256"},
      {"two words", "0123456789 abcdef0123", ownerOnly, "", "letters, digits"},
      {"an escaped character", "0123456789abcdef%20", ownerOnly, "", "letters, digits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(c.text, c.perms);
    const auto read = readTokenFile(file);
    EXPECT_EQ(read.token, c.token);
    EXPECT_NE(read.error.find(c.errorPart), std::string::npos) << read.error;
  }
  const auto missing = readTokenFile(dir / "none");
  EXPECT_TRUE(missing.token.empty());
  EXPECT_NE(missing.error.find("does not exist"), std::string::npos);
  fs::remove_all(dir);
}

TEST(AccessToken, AWorkerWithoutOneDoesNotStart) {
  StudioSession session;
  WorkerApi api{session, "CPU · test", kDefaultCascadeDir};
  EXPECT_THROW(WorkerServer(WorkerServerConfig{}, api, session), std::invalid_argument);
}

}  // namespace
}  // namespace brivana::worker
