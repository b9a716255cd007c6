#pragma once
// Every call the studio's vendors are sent, one row each: who is called, how, with which key
// header, what the body holds and where the vendor documents it. The relays take their call from
// here and the contract test runs the loopback fakes over every row, so a vendor change is one row.
#include <map>
#include <span>
#include <string>
#include <vector>

#include "vendor_http.h"

namespace brivana::server {

enum class VendorCallId {
  DecartClientToken,
  SimliSessionToken,
  SimliIceServers,
  FalRealtimeToken,
  FalDescribeAvatar,
  FalEdenAnchor,
  FalTalkingVideo,
  ElevenLabsSpeech,
  ElevenLabsSpeechToSpeech,
  ElevenLabsAddVoice,
  CartesiaSpeech,
  FalBridgeSession,
  FalBridgeHeartbeat,
  FalAppIce,
};

enum class VendorBody { None, Json, Multipart };

// The header that carries the vendor key, and what precedes the key in it.
struct VendorAuth {
  const char* header;
  const char* prefix;
};

struct VendorCallRow {
  VendorCallId id;
  const char* vendor;  // the name of its key in `vendorKeys`
  const char* method;
  // The documented address; "{…}" stands for a value of the request, filled in order.
  const char* url;
  // Which configured address replaces the URL's origin (`vendorBaseUrls`, or "videoVendorUrl");
  // "" for a call the studio makes itself through the fal proxy.
  const char* base;
  VendorAuth auth;
  VendorBody body;
  const char* fields;     // what the body carries, as the vendor names it
  const char* headers;    // further headers the vendor asks for, "Name: value" separated by "\n"
  const char* documents;  // where the vendor documents the call
};

std::span<const VendorCallRow> vendorCalls();
const VendorCallRow& vendorCallRow(VendorCallId id);

// The origin of each configured vendor address, as the rows give it.
std::map<std::string, std::string> documentedVendorBaseUrls();

// The row's call to `base` (which replaces the documented origin): method, path with `values`
// put in for its placeholders, the key header and the further headers. The caller adds the body.
VendorCall prepareVendorCall(VendorCallId id, const std::string& base, const std::string& key,
                             const std::vector<std::string>& values = {});
// The key header of the row's vendor on a call built elsewhere (the fal proxy).
void authorizeVendorCall(VendorCall& call, const VendorAuth& auth, const std::string& key);

}  // namespace brivana::server
