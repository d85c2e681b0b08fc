/*
 * Keeps each answer and grant map paired with its time map, so that clearing from a point in time
 * can find the entries given since then and drop them together with their times.
 */
#include "webkit/webkit_site_choices.h"

#include <vector>

void WebKitSiteChoices::remember(const Key& key, std::optional<bool> answer, double now) {
  // With no answer, the entry and its time are removed together, so no time is left behind that a
  // later `forget` could find.
  if (!answer) {
    remembered.erase(key);
    rememberedAt.erase(key);
    return;
  }
  remembered[key] = *answer;
  rememberedAt[key] = now;
}

void WebKitSiteChoices::allow(const Key& key, const ExternalGrant& grant, double now) {
  externalAllowances[key] = grant;
  allowedAt[key] = now;
}

void WebKitSiteChoices::disallow(const Key& key) {
  externalAllowances.erase(key);
  allowedAt.erase(key);
}

void WebKitSiteChoices::forget(std::optional<double> since) {
  if (!since) {
    remembered.clear();
    rememberedAt.clear();
    externalAllowances.clear();
    allowedAt.clear();
    return;
  }
  // Keys are collected first and removed afterwards, because erasing from `rememberedAt` and
  // `allowedAt` while iterating them would break the loops. An entry given exactly at `since` is
  // included.
  std::vector<Key> answers, grants;
  for (const auto& [key, at] : rememberedAt)
    if (at >= *since) answers.push_back(key);
  for (const auto& [key, at] : allowedAt)
    if (at >= *since) grants.push_back(key);
  // Going through `remember` and `disallow` removes each value together with its time; `zoom` has
  // no time and is left alone.
  for (const Key& key : answers) remember(key, std::nullopt, 0);
  for (const Key& key : grants) disallow(key);
}
