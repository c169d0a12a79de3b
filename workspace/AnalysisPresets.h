#pragma once

// The mask-filter presets the analysis applies to the removal filters it
// makes: the removal filter's saved service presets, in
// <data folder>/presets/Fenra.fullPixType, and the task's stored choice.

#include <QString>
#include <QStringList>
#include <memory>
#include <mlt++/Mlt.h>

class DraftContentObj;

namespace AnalysisPresets {

inline const QString serviceName = QStringLiteral("Fenra.fullPixType");
inline const char* const taskKey = "analyseFullTypePresetProperties";
inline const char* const fileNameKey = "VideoAnalyseVC_presetFileName";

// The blank entry, then the preset files of the service folder in name order;
// empty when there is no such folder. Files lying directly in "presets"
// belong to no service and are not offered.
QStringList list(const QString& dataRoot);

// The preset `name` of the service folder (YAML when it starts with "---",
// else properties text; empty when it cannot be read), with its file name
// recorded under fileNameKey.
std::unique_ptr<Mlt::Properties> load(const QString& dataRoot, const QString& name);

// The task's stored preset, made empty and stored first when it is missing.
std::unique_ptr<Mlt::Properties> stored(DraftContentObj& task);
QString storedName(DraftContentObj& task);
// Stores the preset in the task, unless the task could then not be saved and
// opened again (DraftContentObj::editRefusal): the task then keeps the one
// it had, and the reason, in the user's words, is returned.
QString store(DraftContentObj& task, Mlt::Properties& preset);

} // namespace AnalysisPresets
