// Two small process-wide tables the file arms lean on: downloads that started and still wait
// for a target (the engine is about to ask where they go, with a save panel), and the deadlines
// of private upload-copy folders, each folder removed when its deadline comes. Nothing is kept
// on disk; both tables start empty in every process and are safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "base/value.h"

namespace velto_files {

// Seconds since 1970 on the program's clock.
double Now();

// One "downloads.changed" payload ("id", "path", "state", "profile", "offTheRecord", "startTime").
void NoteDownloadEvent(const velto::Value& data, double now);
// A download of the profile seen awaiting a target at most 20 s ago and not taken yet.
bool AwaitingDownloadTarget(double now, const std::string* profile);
// Marks the first-seen fresh awaiting download of the profile that started no earlier than the
// arm (`armedAtMillis`) as taken; false when there is none.
bool TakeDownloadTarget(double now, const std::string& profile, double armedAtMillis);
// The index of the first arm (best first) that took a download, or -1.
int TakeDownloadTargetForArms(double now, const std::string& profile, const std::vector<double>& armedAtMillis);
// A save panel that asks where a download goes: one is awaiting, no message, no accessory view.
bool LooksLikeDownloadPicker(bool awaiting, const std::string& message, bool hasAccessoryView);
void ForgetDownloadPrompts();

// Keeps the folder until the deadline (seconds since 1970), then removes it with its contents.
void KeepCopiesUntil(const std::string& folder, double deadline);
void ForgetCopies(const std::string& folder);
// Removes every folder whose deadline came; answers how many.
int SweepExpiredCopies(double now);

}  // namespace velto_files
