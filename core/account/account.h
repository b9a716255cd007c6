#pragma once
// The backend sign-in: confirming a stored session, signing in or up, signing out, and the
// provider flags the backend grants. The token travels only in requests and in the credential
// store; it never reaches web storage or the view model.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backend/provider_flags.h"
#include "protocol/generated/account.h"
#include "protocol/generated/view_model.h"
#include "protocol/json.h"
#include "runtime/runtime.h"

namespace brivana {

class Teardown;
class Preferences;
class LiveSession;

using protocol::AccountStatus;
using protocol::ProviderFlags;
using backend::providerFlagsFromJson;
// Some remote engine of the engine choice is available.
bool hasDecartKey(const ProviderFlags& providers);

struct AccountState {
  std::optional<std::string> authToken;
  ProviderFlags providers;
  // The sign-in as the account section shows it.
  AccountStatus status = AccountStatus::SignedOut;
  std::string email;
  std::optional<std::string> error;  // the last sign-in's failure, shown under the form
  bool creatingAccount = false;      // the running request creates an account
  // Whether the session outlives the run: unknown until the credential store answers.
  std::optional<bool> credentialStore;
  // Whether the backend at `vpsUrl` takes new accounts; unknown until it answers.
  std::optional<bool> signUpOpen;
  bool unreachableReported = false;
};

class Account {
 public:
  Account(Runtime& runtime, Teardown& teardown, Preferences& preferences, LiveSession& live);
  const AccountState& state() const { return state_; }

  void onEvent(const protocol::CredentialLoaded& e);
  void onEvent(const protocol::CredentialStored& e);
  void onEvent(const protocol::SignIn& e);
  void onEvent(const protocol::SignOut& e);

  // Asks the backend whether it takes new accounts, so the form offers "Create account" only
  // where it can work.
  void probeSignUp();
  // The backend address changed: its sign-up offer and the stored session are asked again.
  void serverChanged();
  // Flags from the backend sign-in.
  void applyProviders(const ProviderFlags& providers);
  // Asks the backend for the session's current flags (an owner may have added a worker or a
  // vendor key since sign-in); a failure keeps the flags known. `settled` runs once the newest
  // refresh has an answer, at once when there is no session to ask about.
  void refreshProviders(std::function<void()> settled = nullptr);
  // The backend session ended: the token is forgotten (the stored one stays for the next start).
  void dropToken() { state_.authToken.reset(); }

  void fillView(protocol::ViewModel& view) const;

 private:
  void confirmSession();
  void forgetSession();
  void onAccountAnswer(std::uint64_t sequence, const protocol::HttpResponse& e);
  void onSignUpProbeAnswer(std::uint64_t sequence, const protocol::HttpResponse& e);
  void onSessionConfirmed(const protocol::HttpResponse& e);
  void onSignInAnswer(const protocol::HttpResponse& e);
  void onProvidersRefreshed(std::uint64_t sequence, const protocol::HttpResponse& e);
  void settleRefresh();

  Runtime& runtime_;
  Teardown& teardown_;
  Preferences& preferences_;
  LiveSession& live_;
  AccountState state_;
  // The stored session waiting to be confirmed with the backend.
  std::optional<std::string> pendingToken_;
  // Confirming and signing in overtake each other: only the newest account request counts.
  enum class AccountAsk { ConfirmSession, SignIn };
  AccountAsk accountAsk_ = AccountAsk::ConfirmSession;
  std::string signInServer_;  // where the running sign-in went
  std::optional<std::string> refreshToken_;            // the session the running refresh asks about
  std::vector<std::function<void()>> refreshWaiters_;  // told when it settles
};

}  // namespace brivana
