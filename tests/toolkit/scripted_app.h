#pragma once
// An App whose hooks are lambdas, for driving the hosts from tests.
#include "toolkit/toolkit.h"

#include <functional>

struct ScriptedApp final : toolkit::App {
  std::function<void(toolkit::Context&, toolkit::RawInput&)> on_raw_input;
  std::function<void(toolkit::Context&, const toolkit::FrameInfo&)> on_update;
  std::function<void()> on_exit_hook;
  ImVec4 clear{0.0f, 0.0f, 0.0f, 1.0f};

  void raw_input_hook(toolkit::Context& context, toolkit::RawInput& input) override {
    if (on_raw_input) on_raw_input(context, input);
  }
  void update(toolkit::Context& context, const toolkit::FrameInfo& frame) override {
    if (on_update) on_update(context, frame);
  }
  void on_exit() override {
    if (on_exit_hook) on_exit_hook();
  }
  ImVec4 clear_color() const override { return clear; }
};

// Hands `app` to a host and keeps a pointer to it for the test.
inline toolkit::AppCreator hand_over(std::unique_ptr<ScriptedApp>& app, ScriptedApp*& keep) {
  keep = app.get();
  return [owned = std::move(app)](toolkit::CreationContext&) mutable -> std::unique_ptr<toolkit::App> {
    return std::move(owned);
  };
}
