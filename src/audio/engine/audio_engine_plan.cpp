// The render plan: a live list flattened into the routes a render cycle walks. Made
// on the control thread whenever a list is installed; the render cycle only reads it.

#include <algorithm>

#include "audio/engine/audio_engine.h"

namespace vorlane {

AudioEngine::RenderPlan AudioEngine::planFor(const LiveChains& chains) {
  RenderPlan plan;
  const auto wireRun = [&plan]() -> RenderPlan::Step& {
    if (plan.steps.empty() || plan.steps.back().plugin)
      plan.steps.push_back({nullptr, false, uint32_t(plan.routes.size()), 0, 0, 0});
    return plan.steps.back();
  };

  for (const auto& held : chains) {
    LiveChain& chain = *held;
    const ResolvedChain& r = chain.resolved();
    if (!chain.host_) {
      // A wire pairs its inputs and outputs by position; an index below zero can never
      // name a channel, so it is left out here rather than skipped every cycle.
      const size_t pairs = std::min(r.inputIndices.size(), r.outputIndices.size());
      for (size_t j = 0; j < pairs; ++j) {
        if (r.inputIndices[j] < 0 || r.outputIndices[j] < 0) continue;
        RenderPlan::Step& run = wireRun();
        plan.routes.push_back({r.inputIndices[j], r.outputIndices[j], &chain.gain});
        ++run.routeCount;
        plan.wireInputs = std::max(plan.wireInputs, uint32_t(r.inputIndices[j]) + 1);
        plan.wireOutputs = std::max(plan.wireOutputs, uint32_t(r.outputIndices[j]) + 1);
      }
      continue;
    }
    // A plug-in chain without a render callable (its load failed) stays silent.
    if (!chain.renderBlock_ || !chain.outputScratch_) continue;

    RenderPlan::Step step;
    step.plugin = &chain;
    step.pulls = !r.isMIDI && chain.pullBlock_.has_value();
    step.firstInput = uint32_t(plan.inputs.size());
    if (!r.isMIDI && chain.inputScratch_) {
      step.inputCount = chain.inputScratch_->channels();
      for (uint32_t j = 0; j < step.inputCount; ++j)
        plan.inputs.push_back(j < r.inputIndices.size() ? r.inputIndices[j] : -1);
    }
    step.firstRoute = uint32_t(plan.routes.size());
    // Scratch channels beyond the output indexes are rendered and dropped.
    const size_t outputs = std::min<size_t>(r.outputIndices.size(), chain.outputScratch_->channels());
    for (size_t i = 0; i < outputs; ++i) {
      if (r.outputIndices[i] < 0) continue;
      plan.routes.push_back({int32_t(i), r.outputIndices[i], &chain.gain});
      ++step.routeCount;
    }
    plan.steps.push_back(step);
  }
  return plan;
}

}  // namespace vorlane
