#pragma once

// Copies of filters made for edits of the timeline: a new filter of the same
// service carrying the values of the parameters its metadata names, under a
// uuid of its own (an editor is found by uuid, so two filters never share one).

#include <memory>

class MultitrackModel;
namespace Mlt {
class Filter;
class Profile;
class Service;
} // namespace Mlt

std::unique_ptr<Mlt::Filter> cloneFilter(MultitrackModel& model, Mlt::Profile& profile, Mlt::Filter& source);

// Attaches a clone of every filter of `from` to `to`, in attachment order.
void cloneFilters(MultitrackModel& model, Mlt::Profile& profile, Mlt::Service& from, Mlt::Service& to);
