#include "workspace/AnalysisPresets.h"

#include "document/DraftContentObj.h"
#include "engines/StorableText.h"
#include "settings/Settings_info.h"

#include <QDir>
#include <QFile>

namespace AnalysisPresets {

QStringList list(const QString& dataRoot)
{
    QDir dir(dataRoot);
    if (!dir.cd(QStringLiteral("presets")) || !dir.cd(serviceName))
        return {};
    QStringList entries{QString()};
    entries += dir.entryList(QDir::Files | QDir::Readable, QDir::Name);
    return entries;
}

std::unique_ptr<Mlt::Properties> load(const QString& dataRoot, const QString& name)
{
    QDir dir(dataRoot);
    if (!dir.cd(QStringLiteral("presets")) || !dir.cd(serviceName))
        return nullptr;
    std::unique_ptr<Mlt::Properties> preset;
    const QString path = dir.filePath(name);
    QFile file(path);
    // MLT would wait on a FIFO for ever and read a huge file line by line.
    const QString why = name.isEmpty() ? QString() : presetFileProblem(path);
    if (!why.isEmpty()) {
        warnAboutSettings(why + QStringLiteral("\n没有载入这个预设。"));
        preset = std::make_unique<Mlt::Properties>();
    } else if (!name.isEmpty() && file.open(QIODevice::ReadOnly) && file.peek(3) == "---") {
        preset.reset(Mlt::Properties::parse_yaml(path.toUtf8().constData()));
    } else {
        preset = std::make_unique<Mlt::Properties>();
        if (!name.isEmpty() && QFileInfo(path).isFile())
            preset->load(path.toUtf8().constData());
    }
    if (!preset || !preset->is_valid())
        preset = std::make_unique<Mlt::Properties>();
    preset->set(fileNameKey, name.toUtf8().constData());
    // A preset file is anybody's text: what the task could not keep is cleaned.
    makeStorable(*preset);
    return preset;
}

std::unique_ptr<Mlt::Properties> stored(DraftContentObj& task)
{
    std::unique_ptr<Mlt::Properties> bag(task.private_fenras_Properties.get_props(taskKey));
    if (!bag || !bag->is_valid()) {
        Mlt::Properties empty;
        task.private_fenras_Properties.set(taskKey, empty);
        bag.reset(task.private_fenras_Properties.get_props(taskKey));
    }
    return bag;
}

QString storedName(DraftContentObj& task)
{
    const std::unique_ptr<Mlt::Properties> bag = stored(task);
    const char* name = bag ? bag->get(fileNameKey) : nullptr;
    return QString::fromUtf8(name ? name : "");
}

QString store(DraftContentObj& task, Mlt::Properties& preset)
{
    // Tried in place: the set is text of the task, drawn by nothing, and
    // the task's text as a save writes it is what is weighed.
    std::unique_ptr<Mlt::Properties> before(task.private_fenras_Properties.get_props(taskKey));
    task.private_fenras_Properties.set(taskKey, preset);
    const QString refusal = task.editRefusal();
    if (refusal.isEmpty())
        return refusal;
    if (before && before->is_valid())
        task.private_fenras_Properties.set(taskKey, *before);
    else
        task.private_fenras_Properties.clear(taskKey);
    return refusal;
}

} // namespace AnalysisPresets
