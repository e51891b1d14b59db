/*
 * Parses the fault-rule text into FaultRule values and keeps them in a FaultPlan shared by the
 * connection threads. parseFaultRules splits the text into lines and drops comments and blank
 * lines. Each remaining line goes to parseLine, which checks the service against both service
 * tables and reads each key=value option. FaultPlan guards its rules with a mutex, and take hands
 * out the first matching rule and uses up its count.
 */
#include "sim/sefaz/faults.h"

#include <charconv>

#include "sim/sefaz/gnre_portal.h"
#include "sim/sefaz/services.h"

namespace sim::sefaz {

namespace {

// Accepts only a whole decimal number inside [minimum, maximum]: for minimum 0, "35000x" and "-5"
// are both refused.
bool toInt(std::string_view text, int minimum, int maximum, int& out) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < minimum || value > maximum) return false;
  out = value;
  return true;
}

// Splits on spaces and tabs, never yielding an empty word.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool parseLine(std::string_view line, FaultRule& rule, std::string& problem) {
  std::vector<std::string_view> parts = words(line);
  // parts is never empty here, because parseFaultRules skips lines without words.
  rule.service = std::string(parts[0]);
  if (rule.service != "*" && !serviceByName(rule.service) && !gnreServiceByName(rule.service)) {
    problem = "serviço desconhecido \"" + rule.service + "\"";
    return false;
  }
  if (parts.size() < 2) {
    problem = "falta a falha a simular";
    return false;
  }
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string_view word = parts[i];
    size_t eq = word.find('=');
    std::string_view key = word.substr(0, eq);
    // A word without '=' gets an empty value; only malformed accepts that.
    std::string_view value = eq == std::string_view::npos ? std::string_view() : word.substr(eq + 1);
    bool ok = true;
    if (key == "delay") {
      ok = toInt(value, 0, 3600000, rule.delayMs);
    } else if (key == "drop") {
      if (value == "before") rule.drop = FaultRule::Drop::Before;
      else if (value == "after") rule.drop = FaultRule::Drop::After;
      else ok = false;
    } else if (key == "http") {
      ok = toInt(value, 400, 599, rule.httpStatus);
    } else if (key == "malformed") {
      ok = value.empty() || value == "1" || value == "yes";
      rule.malformed = true;
    } else if (key == "status") {
      ok = toInt(value, 100, 999, rule.status);
    } else if (key == "count") {
      ok = toInt(value, 1, 1000000, rule.count);
    } else {
      problem = "opção desconhecida \"" + std::string(key) + "\"";
      return false;
    }
    if (!ok) {
      problem = "valor inválido em \"" + std::string(word) + "\"";
      return false;
    }
  }
  return true;
}

}  // namespace

std::string FaultRule::text() const {
  std::string out = service;
  if (delayMs) out += " delay=" + std::to_string(delayMs);
  if (drop == Drop::Before) out += " drop=before";
  if (drop == Drop::After) out += " drop=after";
  if (httpStatus) out += " http=" + std::to_string(httpStatus);
  if (malformed) out += " malformed";
  if (status) out += " status=" + std::to_string(status);
  // count is written only for limited rules, so the text reads back as the rule would be given.
  if (count >= 0) out += " count=" + std::to_string(count);
  return out;
}

bool parseFaultRules(std::string_view text, std::vector<FaultRule>& rules, std::string& error) {
  rules.clear();
  int number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    // CRLF lines are accepted. number also counts blank and comment lines, so an error names the
    // line as it stands in the text.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    if (words(line).empty()) continue;
    FaultRule rule;
    std::string problem;
    if (!parseLine(line, rule, problem)) {
      error = "Regra de falha inválida na linha " + std::to_string(number) + ": " + problem;
      // A bad line leaves no rules at all, not even the ones read before it.
      rules.clear();
      return false;
    }
    rules.push_back(rule);
  }
  return true;
}

void FaultPlan::replace(std::vector<FaultRule> rules) {
  std::lock_guard lock(mutex_);
  rules_ = std::move(rules);
}

void FaultPlan::clear() { replace({}); }

std::optional<FaultRule> FaultPlan::take(std::string_view service) {
  std::lock_guard lock(mutex_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (it->service != "*" && it->service != service) continue;
    FaultRule rule = *it;
    // The returned copy holds the count from before this call, and the rule is removed when its
    // count reaches 0. Unlimited rules (-1) never change.
    if (it->count > 0 && --it->count == 0) rules_.erase(it);
    return rule;
  }
  return std::nullopt;
}

std::string FaultPlan::text() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const FaultRule& rule : rules_) out += rule.text() + "\n";
  return out;
}

}  // namespace sim::sefaz
