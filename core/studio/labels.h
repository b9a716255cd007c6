#pragma once
// Texts and enabled rules the views show, derived from the subsystems' state.
#include <string>
#include <vector>

#include "protocol/generated/live_session.h"
#include "protocol/generated/account.h"
#include "protocol/generated/preferences.h"

namespace brivana {

class StudioApp;

// Whole seconds as minutes:seconds, each at least two digits ("00:07", "100:00").
std::string formatRecordClock(int seconds);
// A number as the web platform prints it: no trailing ".0", at most one decimal kept.
std::string formatFigure(double value);

// The raw camera replaces the AI output on the stage.
bool showsRawView(const StudioApp& studio);

protocol::StageLabels stageLabels(const StudioApp& studio);
protocol::ControlStates controlStates(const StudioApp& studio);

}  // namespace brivana
