#pragma once
// The pipeline's view of a run (pipeline::RunContext), taken from the run's context.

#include "pipeline/run_context.hpp"
#include "settings/context.hpp"

namespace ferry::app {

// Whether `context` was asked to stop, its pauses (through its own, so that a test counting
// them still counts them), its `delay` setting and its staging directory. The result refers to
// `context`, which must outlive it.
pipeline::RunContext run_context(const settings::Context& context);

}  // namespace ferry::app
