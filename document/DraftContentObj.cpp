#include "document/DraftContentObj.h"

#include "document/MediaProbe.h"
#include "document/MultitrackModel.h"
#include "document/OutputFile.h"
#include "document/ProjectFile.h"
#include "document/RowPictures.h"
#include "document/SourceFiles.h"
#include "document/TaskXmlGuard.h"
#include "engines/ProducerGate.h"
#include "engines/CustomFilter.h"
#include "engines/FenraMlt.h"
#include "engines/RemovalParameters.h"
#include "engines/StorableText.h"
#include "engines/LazyAudioMix.h"
#include "engines/PPOCR_onnx_strategy.h"
#include "engines/TimelineReader.h"
#include "filters/catalogue/FilterConfig.h"
#include "settings/RegularFile.h"
#include "settings/WholeFile.h"

#include <algorithm>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QMetaMethod>
#include <QSet>
#include <QTextStream>
#include <QThread>
#include <QXmlStreamReader>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <mutex>

namespace {
const char kBagKey[] = "DraftContentObj::private_fenras_Properties";
const char kPatchDirKey[] = "AIpatchingPatchDir";
const char kPatchRoot[] = "Resources/AIpatching";
// A task's name read from a project is bounded: a file name's length.
constexpr int kTaskNameBytes = 255;

void roundProfileToEven(Mlt::Profile& profile)
{
    profile.set_width(((profile.width() + 1) / 2) * 2);
    profile.set_height(((profile.height() + 1) / 2) * 2);
}

// True when dir lies strictly inside root (after resolving "." and "..").
bool pathInside(const QString& dir, const QString& root)
{
    if (root.isEmpty() || !QDir::isAbsolutePath(dir))
        return false;
    const QString cleanRoot = QDir::cleanPath(root) + QLatin1Char('/');
    return QDir::cleanPath(dir).startsWith(cleanRoot);
}

// Calls fn once on every service that a task's tractor reaches: the tractor,
// its tracks, their clips' producers, and the filters attached to any of
// them. A clip may itself be a playlist (a remix's shot holds its cut); the
// walk keeps a list of its own, and a playlist played from many entries is
// walked once.
void forEachService(Mlt::Tractor& tractor, const std::function<void(Mlt::Service&)>& fn)
{
    QSet<mlt_service> seen;
    const auto withFilters = [&](Mlt::Service& service) {
        if (seen.contains(service.get_service()))
            return false;
        seen.insert(service.get_service());
        fn(service);
        for (int i = 0; i < service.filter_count(); ++i) {
            std::unique_ptr<Mlt::Filter> filter(service.filter(i));
            if (filter && filter->is_valid() && !seen.contains(filter->get_service())) {
                seen.insert(filter->get_service());
                fn(*filter);
            }
        }
        return true;
    };
    withFilters(tractor);
    // The playlists being walked, each with its next clip: the order of a
    // walk that would descend into each inner playlist where it stands. A
    // playlist is descended into the first time it is seen.
    std::vector<std::pair<std::unique_ptr<Mlt::Playlist>, int>> open;
    const auto descend = [&](Mlt::Producer& producer) {
        if (producer.type() == mlt_service_playlist_type)
            open.emplace_back(std::make_unique<Mlt::Playlist>(producer), 0);
    };
    for (int t = 0; t < tractor.count(); ++t) {
        std::unique_ptr<Mlt::Producer> track(tractor.track(t));
        if (!track || !track->is_valid())
            continue;
        if (withFilters(*track))
            descend(*track);
        while (!open.empty()) {
            auto& [playlist, next] = open.back();
            if (next >= playlist->count()) {
                open.pop_back();
                continue;
            }
            std::unique_ptr<Mlt::Producer> clip(playlist->get_clip(next++));
            if (!clip || !clip->is_valid() || clip->is_blank())
                continue;
            withFilters(*clip);
            Mlt::Producer parent(clip->get_parent());
            if (!parent.is_valid())
                continue;
            if (withFilters(parent))
                descend(parent);
        }
    }
}

// Only a whole timeline makes a task: a text holding a lone clip does not, and
// MLT crashes when it renders a tractor with a track it could not make.
bool isWholeTimeline(Mlt::Producer& producer)
{
    if (!producer.is_valid() || producer.type() != mlt_service_tractor_type)
        return false;
    Mlt::Tractor tractor(producer);
    if (!tractor.is_valid() || tractor.count() < 1)
        return false;
    for (int i = 0; i < tractor.count(); ++i) {
        std::unique_ptr<Mlt::Producer> track(tractor.track(i));
        if (!track || !track->is_valid())
            return false;
    }
    return true;
}

// Makes base/relative folder by folder without following any link: each
// part is created or opened with O_NOFOLLOW below base, so that a link planted
// in a project folder cannot send patches elsewhere. Links found inside the
// last folder are removed (the links only, never what they point to). False
// when a part is a link or not a folder.
bool makeRealFolders(const QString& base, const QString& relative)
{
    int fd = ::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = true;
    for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".") || part == QLatin1String("..")) {
            ok = false;
            break;
        }
        const QByteArray name = QFile::encodeName(part);
        if (::mkdirat(fd, name.constData(), 0755) != 0 && errno != EEXIST) {
            ok = false;
            break;
        }
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
        if (fd < 0) {
            ok = false;
            break;
        }
    }
    if (ok && fd >= 0) {
        const int listFd = ::dup(fd);
        if (DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr) {
            while (dirent* entry = ::readdir(dir)) {
                struct stat st {};
                if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                    qWarning() << "Link removed from a patch folder:" << entry->d_name;
                    ::unlinkat(fd, entry->d_name, 0);
                }
            }
            ::closedir(dir);
        }
    }
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// A name read from a project, as long as a file name may be (in bytes).
std::string boundedTaskName(const QString& name)
{
    return fitName(name, kTaskNameBytes).toStdString();
}

} // namespace

DraftContentObj::DraftContentObj(QObject* parent)
    : QObject(parent)
    , TaskBasis("name", "description")
{
    model = std::make_unique<MultitrackModel>();
    connectModel();
    textDetector = std::make_unique<PPOCR_onnx_strategy>();
    refreshTimer.setInterval(50);
    refreshTimer.setSingleShot(true);
    connect(&refreshTimer, &QTimer::timeout, this, &DraftContentObj::requestShowFrame);
}

void DraftContentObj::moveWholeToThread(QThread* thread)
{
    // The members are not children: each goes on its own.
    if (model)
        model->moveToThread(thread);
    if (textDetector)
        textDetector->moveToThread(thread);
    refreshTimer.moveToThread(thread);
    moveToThread(thread);
}

DraftContentObj::~DraftContentObj()
{
    releasePreview();
    releaseMlt();
    qDebug() << "删除~DraftContentObj";
}

void DraftContentObj::releaseMlt()
{
    // The consumer reads the tractor: it goes first.
    releasePreview();
    if (model) {
        if (Mlt::Tractor* tractor = model->tractor()) {
            tractor->seek(0);
            tractor->disconnect_all_producers();
        }
        model.reset();
    }
    textDetector.reset();
    releasePreview();
}

Mlt::Tractor* DraftContentObj::timeline() const
{
    return model ? model->tractor() : nullptr;
}

void DraftContentObj::connectModel()
{
    connect(model.get(), &MultitrackModel::modified, this, &DraftContentObj::requestRefresh);
    connect(model.get(), &MultitrackModel::modified, this, [this] { noteChange(); });
}

void DraftContentObj::requestRefresh()
{
    if (!refreshTimer.isActive()) {
        qDebug() << "显示帧请求";
        refreshTimer.start();
    }
}

void DraftContentObj::initMlt()
{
    FenrainitMlt(QString());
    FilterConfig::instance();
}

// ---------------------------------------------------------------------------
// Task record and import

void DraftContentObj::initMultitrackModel()
{
    set_stateWaiting();
    name = "unname";
    analyseState = 1;
    exportFileState = 1;
    model->createOrsetProfile(&profile);
    model->createIfNeeded();
    model->addVideoTrack();
}

int DraftContentObj::isLoadOK(std::string path, std::string* reason)
{
    auto refuse = [reason](const QString& why) {
        qDebug() << why;
        if (reason)
            *reason = why.toStdString();
        return -1;
    };
    const MediaInfo media = probeMedia(QString::fromStdString(path));
    if (!media.usable())
        return refuse(media.error);
    Mlt::Profile local;
    Mlt::Producer producer(local, "avformat", QFileInfo(QString::fromStdString(path)).absoluteFilePath().toUtf8().constData());
    if (!producer.is_valid())
        return refuse(QStringLiteral("不支持本文件"));
    if (producer.get_length() <= 0)
        return refuse(QStringLiteral("没有画面信息不能导入 %1 %2 %3").arg(media.width).arg(media.height).arg(0));
    return 0;
}

int DraftContentObj::setUrl(std::string path)
{
    url = path;
    set_stateWaiting();
    analyseState = 1;
    exportFileState = 1;
    outInfo.clear();
    setNameFromPath(QString::fromStdString(path));
    // Checked before MLT opens it: a FIFO would block, an image would play
    // for ever, a truncated file would repeat its last frames.
    const MediaInfo media = probeMedia(QString::fromStdString(path));
    // Absolute, so that the task's XML finds the file from any working directory.
    const QByteArray file = QFileInfo(QString::fromStdString(path)).absoluteFilePath().toUtf8();
    std::unique_ptr<Mlt::Producer> producer;
    if (media.usable()) {
        producer = std::make_unique<Mlt::Producer>(profile, "avformat", file.constData());
        if (!producer->is_valid())
            producer.reset();
    }
    if (producer) {
        const int rateNum = profile.frame_rate_num();
        const int rateDen = profile.frame_rate_den();
        const int colorspace = profile.colorspace();
        setProfile_from_producer(*producer);
        // MLT counts a clip's frames at the profile's rate when it opens it:
        // opened again at the clip's own rate, none is cut off or repeated.
        // Likewise for the colour space: the first picture, decoded to learn
        // the profile, stays cached in the old one's matrix.
        if (profile.frame_rate_num() != rateNum || profile.frame_rate_den() != rateDen
            || profile.colorspace() != colorspace) {
            producer = std::make_unique<Mlt::Producer>(profile, "avformat", file.constData());
            if (!producer->is_valid())
                producer.reset();
        }
    }
    if (producer) {
        Mlt::Filter resample(profile, "swresample");
        producer->attach(resample);
        producer->set_in_and_out(0, producer->get_length());
        model->appendClip(0, *producer, true, true);
    }
    model->insertTrack(0, VideoTrackType);
    if (!producer) {
        // The task stays in the list with its reason; it cannot run.
        outInfo = (media.usable() ? QStringLiteral("不支持本文件") : media.error).toStdString();
        qWarning() << "Import refused:" << QString::fromStdString(path) << QString::fromStdString(outInfo);
        set_stateError();
        analyseOuttime = model->getDuration();
        return -1;
    }
    setThumbnail();
    analyseOuttime = model->getDuration();
    return 0;
}

int DraftContentObj::setProfile_from_producer(Mlt::Producer& producer)
{
    if (!producer.is_valid())
        return 0;
    profile.from_producer(producer);
    roundProfileToEven(profile);
    return 1;
}

void DraftContentObj::setNameFromPath(QString path)
{
    // Only the last suffix goes: "a.part1.mp4" and "a.part2.mp4" keep apart.
    name = storableText(QFileInfo(path).completeBaseName()).toStdString();
}

void DraftContentObj::setThumbnail()
{
    if (!timeline() || model->getDuration() <= 0)
        return;
    // The clip's key frame nearest the middle: one frame decoded, or none
    // when it was decoded before.
    if (const std::optional<KeyFrameRequest> request =
            RowPictures::requestOf(*timeline(), profile, model->getDuration())) {
        const QImage image = RowPictures::keyFrame(*request, 0);
        if (!image.isNull()) {
            thumbnail = image;
            return;
        }
    }
    const QImage image = RowPictures::bounded(readTimelineImage(model->getDuration() / 2));
    if (!image.isNull())
        thumbnail = image;
    if (Mlt::Tractor* tractor = timeline())
        tractor->seek(0);
}

QImage* DraftContentObj::getThumbnail()
{
    if (thumbnail.isNull())
        thumbnail = RowPictures::placeholder();
    return &thumbnail;
}

std::string DraftContentObj::getShowInfo()
{
    if (isUnopened())
        return (keptMedium.isEmpty() ? QStringLiteral("任务无法读取，按原样保留")
                                     : QStringLiteral("找不到视频文件：%1").arg(QFileInfo(keptMedium).fileName()))
            .toStdString();
    QString text = QStringLiteral("fps:%1/%2 a_state: %3 e_state: %4\ncopr: ")
                       .arg(profile.frame_rate_num())
                       .arg(profile.frame_rate_den())
                       .arg(analyseState.load())
                       .arg(exportFileState.load());
    QStringList values;
    for (double v : cropRect)
        values << QString::number(v, 'f', 2);
    text += values.join(QStringLiteral(", ")) + QLatin1Char('\n');
    return text.toStdString();
}

void DraftContentObj::setAnalyseState(int state)
{
    if (analyseState.exchange(state) != state) {
        noteChange();
        emit showInfoChanged();
    }
}

std::string DraftContentObj::getDurationInfo()
{
    // Its timeline is unknown until the video is found again.
    if (isUnopened())
        return "--:--:--:--";
    if (!model || !model->tractor())
        return "-1";
    // The clips' length: after a project is read the tractor's own length
    // counts the metadata entry of the background track as one more frame.
    return model->tractor()->frames_to_time(model->getDuration(), mlt_time_smpte_df);
}

void DraftContentObj::setResetState()
{
    TaskBasis::setResetObj();
    if (exportFileState.exchange(1) != 1)
        noteChange();
}

void DraftContentObj::setResetObj()
{
    // The task waits for the batch again, as after an export-only reset.
    TaskBasis::setResetObj();
    const bool analysed = analyseState.exchange(1) != 1;
    const bool exported = exportFileState.exchange(1) != 1;
    if (analysed || exported)
        noteChange();
}

void DraftContentObj::openEdit()
{
    qDebug() << "打开编辑器会执行";
}

bool DraftContentObj::isSeekable()
{
    Mlt::Tractor* tractor = timeline();
    if (!tractor || !tractor->is_valid())
        return false;
    if (tractor->get("force_seekable"))
        return tractor->get_int("force_seekable") != 0;
    if (tractor->get_int("seekable"))
        return true;
    if (qstrcmp(tractor->get("mlt_type"), "mlt_producer") == 0)
        return true;
    const QString service = QString::fromUtf8(tractor->get("mlt_service"));
    return service == QLatin1String("color") || service.startsWith(QLatin1String("frei0r."))
        || service == QLatin1String("tone") || service == QLatin1String("count")
        || service == QLatin1String("noise") || service == QLatin1String("consumer");
}

// ---------------------------------------------------------------------------
// Task metadata and task MLT XML

int DraftContentObj::saveMetadata()
{
    if (!model)
        return -1;
    Mlt::Producer* meta = model->getBackgroundMetadata();
    if (!meta)
        return -1;
    for (int i = 0; i < 4; ++i)
        meta->set(QStringLiteral("cropRect::%1").arg(i).toUtf8().constData(), cropRect.value(i));
    meta->set("Task::state", state.load());
    meta->set("Task::analyseState", analyseState.load());
    meta->set("Task::exportFileState", exportFileState.load());
    meta->set("Task::DraftName", name.c_str());
    meta->set("Task::analyseIntime", analyseIntime);
    meta->set("Task::analyseOuttime", analyseOuttime);
    meta->set("Task::analysefullType", analysefullType);
    meta->set("Task::analyseSubRecModeType", analyseSubRecModeType);
    meta->set(kBagKey, private_fenras_Properties);
    return 0;
}

int DraftContentObj::loadMetadata()
{
    Mlt::Producer* meta = model ? model->getBackgroundMetadata() : nullptr;
    if (!meta)
        return -1;
    const double crop0 = meta->get_double("cropRect::0");
    if (crop0 != -1.0) {
        cropRect = {crop0, meta->get_double("cropRect::1"), meta->get_double("cropRect::2"),
                    meta->get_double("cropRect::3")};
    }
    // Shared, not copied: later changes of the bag land in the metadata.
    std::unique_ptr<Mlt::Properties> bag(meta->get_props(kBagKey));
    if (bag && bag->is_valid())
        private_fenras_Properties = *bag;
    const int savedState = meta->get_int("Task::state");
    if (savedState != -1) {
        // A project is outside input: a state the program does not know waits.
        const auto step = [](int value) { return value == 0 || value == 1 || value == 3 ? value : 1; };
        state = savedState >= 0 && savedState <= 5 ? savedState : 1;
        analyseState = step(meta->get_int("Task::analyseState"));
        exportFileState = step(meta->get_int("Task::exportFileState"));
        // A task that will run writes its file: never "完成" without one.
        if (state == 1 || state == 2)
            exportFileState = 1;
        if (const char* draftName = meta->get("Task::DraftName"))
            name = boundedTaskName(QString::fromUtf8(draftName));
    }
    analyseIntime = meta->get_int("Task::analyseIntime");
    bool hasOuttime = false;
    for (int i = 0; i < meta->count() && !hasOuttime; ++i)
        hasOuttime = qstrcmp(meta->get_name(i), "Task::analyseOuttime") == 0;
    analyseOuttime = hasOuttime ? meta->get_int("Task::analyseOuttime") : model->getDuration();
    analysefullType = meta->get_int("Task::analysefullType");
    analyseSubRecModeType = meta->get_int("Task::analyseSubRecModeType");
    return 0;
}

QString DraftContentObj::saveXML(Mlt::Service* service)
{
    // Saved as it was read until its media are found again.
    if (!service && isUnopened())
        return keptXml;
    Mlt::Consumer consumer(profile, "xml", "buffer");
    // Without a root MLT writes every path as it is. With one (the working
    // directory by default) it shortens all values below it, the patch folder
    // too, and only the media paths are resolved again when the text is read.
    consumer.set("root", "");
    saveMetadata();
    Mlt::Service* target = service ? service : (model ? model->tractor() : nullptr);
    if (!target || !target->is_valid() || !consumer.is_valid())
        return QString();
    consumer.connect(*target);
    consumer.start();
    return QString::fromUtf8(consumer.get("buffer"));
}

bool DraftContentObj::saveXML(const QString& path)
{
    const QString xml = saveXML();
    if (xml.isEmpty())
        return false;
    // Whole or not at all: a failed save keeps the previous file.
    if (const int error = writeWholeFile(path, xml.toUtf8())) {
        std::cerr << "Failed to open the file for writing: " << writeErrorText(error).toLocal8Bit().constData()
                  << std::endl;
        return false;
    }
    std::cout << "XML data successfully written to file." << std::endl;
    return true;
}

int DraftContentObj::openXMLfromStr(const QString& xml)
{
    QString reason;
    return openTaskXml(xml, &reason);
}

int DraftContentObj::openTaskXml(const QString& untrusted, QString* reason, QString* media)
{
    // Checked before MLT reads it: the text may come from anybody.
    const TaskXmlCheck check = checkTaskXml(untrusted);
    if (!check.error.isEmpty()) {
        qWarning() << "Task XML refused:" << check.error;
        *reason = check.error;
        if (media)
            *media = check.media;
        return 1;
    }
    const QString& xml = check.xml;
    if (!profile.is_explicit()) {
        stopPreview();
    } else {
        pause();
    }
    const QByteArray text = xml.toUtf8();
    // Checked above: the gate would count the text as handed over, whose
    // values may be written longer than read.
    const OwnMltXml own;
    Mlt::Producer producer(profile, "xml-string", text.constData());
    if (!isWholeTimeline(producer)) {
        *reason = QStringLiteral("no timeline in the XML");
        return 1;
    }
    if (!profile.is_explicit())
        setProfile_from_producer(producer);
    model->load(&producer, &profile);
    if (!model->tractor()) {
        *reason = QStringLiteral("no timeline in the XML");
        return 1;
    }
    // The metadata first: reading it may add the metadata producer to the
    // timeline, which must not happen under a running consumer.
    loadMetadata();
    // A task on show gets its preview back on the new timeline.
    if (hasPreview())
        setConsumer();
    if (m_thumbnailOnOpen)
        setThumbnail();
    return 0;
}

void DraftContentObj::openXML(const QString& path)
{
    std::string error;
    const QByteArray text = ProjectFile::projectFileBytes(path, error);
    if (!error.empty())
        return;
    openXMLfromStr(QString::fromUtf8(text));
}

int DraftContentObj::XmlToObj()
{
    if (!model) {
        model = std::make_unique<MultitrackModel>();
        connectModel();
        textDetector = std::make_unique<PPOCR_onnx_strategy>();
    }
    if (!xmlCache.isEmpty())
        openXMLfromStr(xmlCache);
    return 0;
}

int DraftContentObj::ObjToXml()
{
    xmlCache = saveXML();
    previewEnabled = false;
    releaseMlt();
    return 0;
}

int DraftContentObj::setXmlToMultitrackModel()
{
    setConsumer();
    loadMetadata();
    return 0;
}

QString DraftContentObj::developerXmlPath()
{
    return QDir::temp().filePath(QStringLiteral("fenra_timeline.mlt"));
}

void DraftContentObj::textXML()
{
    openXML(developerXmlPath());
}

// ---------------------------------------------------------------------------
// Project file and project folders

TaskCounts DraftContentObj::counts()
{
    // The text a save writes, the metadata's entry with it.
    return scanTaskXml(saveXML()).counts;
}

namespace {

// Set on the services an edit would change while the task's text is taken:
// their elements in it are found by it (MLT's writer leaves out what is
// cleared again).
constexpr char kWeighedMark[] = "fenra:weighed";

// A property element as MLT's XML writer writes it (no blanks around it).
QString propertyElement(const QByteArray& name, const QByteArray& value)
{
    return QStringLiteral("<property name=\"%1\">%2</property>")
        .arg(QString::fromUtf8(name).toHtmlEscaped(), xmlText(QString::fromUtf8(value)));
}

// `xml` as MLT's writer would write it had each element marked `i` the
// values of `values[i]`, the mark left out.
QString withValues(const QString& xml, const QList<QList<QPair<QByteArray, QByteArray>>>& values)
{
    QSet<QString> names;
    for (const auto& list : values)
        for (const auto& pair : list)
            names.insert(QString::fromUtf8(pair.first));
    struct Span
    {
        qsizetype from = 0;
        qsizetype to = 0;
    };
    QHash<int, QHash<QString, Span>> properties;  // element -> its property elements of those names
    QHash<int, QPair<int, Span>> marks;          // mark -> its element and its property element
    QXmlStreamReader reader(xml);
    QList<int> open;
    int elements = 0;
    qsizetype before = 0;  // where the token read next starts
    qsizetype propertyFrom = 0;
    QString propertyName;
    QString propertyText;
    bool inProperty = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        const qsizetype after = reader.characterOffset();
        if (token == QXmlStreamReader::StartElement) {
            open << elements++;
            inProperty = reader.name() == QLatin1String("property");
            if (inProperty) {
                propertyFrom = before;
                propertyName = reader.attributes().value(QStringLiteral("name")).toString();
                propertyText.clear();
            }
        } else if (token == QXmlStreamReader::Characters && inProperty) {
            propertyText += reader.text();
        } else if (token == QXmlStreamReader::EndElement) {
            open.removeLast();
            if (inProperty && !open.isEmpty()) {
                const Span span{propertyFrom, after};
                if (propertyName == QLatin1String(kWeighedMark))
                    marks.insert(propertyText.toInt(), {open.last(), span});
                else if (names.contains(propertyName))
                    properties[open.last()].insert(propertyName, span);
            }
            inProperty = false;
        }
        before = after;
    }
    // The pieces replaced, in the text's order.
    QMap<qsizetype, QPair<qsizetype, QString>> replaced;
    for (auto it = marks.cbegin(); it != marks.cend(); ++it) {
        if (it.key() < 0 || it.key() >= values.size())
            continue;
        const QHash<QString, Span> held = properties.value(it.value().first);
        QString added;
        for (const auto& pair : values[it.key()]) {
            const QString element = propertyElement(pair.first, pair.second);
            const auto there = held.constFind(QString::fromUtf8(pair.first));
            if (there != held.cend())
                replaced.insert(there->from, {there->to, element});
            else
                added += element;
        }
        replaced.insert(it.value().second.from, {it.value().second.to, added});
    }
    QString out;
    out.reserve(xml.size());
    qsizetype at = 0;
    for (auto it = replaced.cbegin(); it != replaced.cend(); ++it) {
        out += QStringView(xml).mid(at, it.key() - at);
        out += it.value().second;
        at = it.value().first;
    }
    out += QStringView(xml).mid(at);
    return out;
}

} // namespace

QString DraftContentObj::editRefusal(const TaskCounts& added)
{
    // A task kept as read is saved as read, whatever is changed in it.
    if (isUnopened())
        return QString();
    TaskCounts after = ProjectFile::weighedCounts(saveXML());
    after += added;
    return ProjectFile::countsRefusal(after);
}

QString DraftContentObj::changeRefusal(const std::vector<ValueChange>& changes)
{
    if (changes.empty() || isUnopened())
        return editRefusal();
    // One mark for each service or set written, its values in order (the
    // last of a name stands).
    QList<mlt_properties> targets;
    QList<QList<QPair<QByteArray, QByteArray>>> values;
    for (const ValueChange& change : changes) {
        mlt_properties target = Mlt::Properties(change.target).get_properties();
        qsizetype i = targets.indexOf(target);
        if (i < 0) {
            i = targets.size();
            targets << target;
            values.append(QList<QPair<QByteArray, QByteArray>>());
        }
        auto& list = values[i];
        list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& pair) { return pair.first == change.name; }),
                   list.end());
        list.append(qMakePair(change.name, change.value));
    }
    for (qsizetype i = 0; i < targets.size(); ++i)
        mlt_properties_set(targets[i], kWeighedMark, QByteArray::number(i).constData());
    const QString xml = saveXML();
    for (mlt_properties target : std::as_const(targets))
        mlt_properties_clear(target, kWeighedMark);
    return ProjectFile::textRefusal(withValues(xml, values));
}

DraftContentObj* DraftContentObj::readProjectTask(const QString& text, const QString& path, const QString& refusal)
{
    auto task = std::make_unique<DraftContentObj>();
    // Its picture is drawn on a copy of its timeline, let go after: what
    // its texts drew is not kept by the task.
    task->m_thumbnailOnOpen = false;
    QString reason = refusal;
    QString medium;
    if (!refusal.isEmpty() || task->openTaskXml(text, &reason, &medium) != 0) {
        // Kept as it was, so that saving the project does not lose it; the
        // user may point it at the moved file.
        if (medium.isEmpty())
            std::cerr << "Invalid MLT XML in task object, kept as read: " << reason.toLocal8Bit().constData()
                      << std::endl;
        else
            std::cerr << "Missing media in task object: " << medium.toLocal8Bit().constData() << std::endl;
        task->keepUnopened(text, medium, reason);
    } else if (const QStringList missing = task->missingMedia(); !missing.isEmpty()) {
        std::cerr << "Missing media in task object: " << missing.join(QStringLiteral(", ")).toLocal8Bit().constData()
                  << std::endl;
        task->keepUnopened(text, missing.first(), QString());
    } else {
        task->projectFilePath = path;
        task->resolvePatchFolders(path);
    }
    task->m_thumbnailOnOpen = true;
    // Nothing runs right after loading: a task that was running when saved waits again.
    if (task->getState() == 2)
        task->set_stateWaiting();
    return task.release();
}

QStringList DraftContentObj::missingMedia()
{
    QStringList missing;
    Mlt::Tractor* tractor = timeline();
    if (!tractor)
        return missing;
    // MLT's XML reader stands a placeholder in for a producer it cannot open
    // and keeps the service it was asked for.
    forEachService(*tractor, [&missing](Mlt::Service& service) {
        const char* wanted = service.get("_xml_mlt_service");
        if (wanted && qstrcmp(wanted, service.get("mlt_service")) != 0) {
            const QString resource = QString::fromUtf8(service.get("resource"));
            if (!missing.contains(resource))
                missing << resource;
        }
    });
    return missing;
}

QString DraftContentObj::mediaProblem()
{
    if (isUnopened())
        return QString::fromStdString(outInfo);
    Mlt::Tractor* tractor = timeline();
    if (!tractor || !tractor->is_valid() || model->getDuration() <= 0)
        return outInfo.empty() ? QStringLiteral("任务没有视频画面") : QString::fromStdString(outInfo);
    QString problem;
    int clips = 0;
    forEachService(*tractor, [&](Mlt::Service& service) {
        if (!problem.isEmpty() || qstrncmp(service.get("mlt_service"), "avformat", 8) != 0)
            return;
        if (service.type() != mlt_service_producer_type)
            return;
        ++clips;
        const QString resource = QString::fromUtf8(service.get("resource"));
        const MediaInfo media = probeClipMedia(resource);
        if (!media.usable())
            problem = media.error + QStringLiteral("：") + resource;
    });
    if (problem.isEmpty() && clips == 0)
        problem = QStringLiteral("任务没有视频画面");
    return problem;
}

QStringList DraftContentObj::mediaFiles()
{
    if (isUnopened())
        return TimelineReader::readFiles(keptXml);
    Mlt::Tractor* tractor = timeline();
    return tractor && tractor->is_valid() ? TimelineReader::readFiles(*tractor) : QStringList();
}

bool DraftContentObj::patchDirAllowed(const QString& dir) const
{
    if (!projectFilePath.isEmpty()
        && pathInside(dir, ProjectFile::folderOf(projectFilePath) + QLatin1Char('/') + QLatin1String(kPatchRoot)))
        return true;
    return !outPathDir.empty()
        && pathInside(dir, QString::fromStdString(outPathDir) + QLatin1Char('/') + QLatin1String(kPatchRoot));
}

namespace {

// A folder itself, not reached through a link anywhere along its path.
bool isRealFolder(const QString& path)
{
    const QFileInfo info(path);
    return QDir::isAbsolutePath(path) && info.isDir() && !info.isSymLink()
        && info.canonicalFilePath() == QDir::cleanPath(info.absoluteFilePath());
}

// The uuid that names a patch folder in the form the program gives it,
// <somewhere>/Resources/AIpatching/<uuid>; empty for any other folder.
QString patchFolderUuid(const QString& dir)
{
    const QFileInfo folder(QDir::cleanPath(dir));
    const QString name = folder.fileName();
    if (name.size() != 36 || QUuid::fromString(name).isNull())
        return QString();
    return folder.path().endsWith(QLatin1Char('/') + QLatin1String(kPatchRoot)) ? name : QString();
}

// The removal filters on the clip track, where the regions are.
std::vector<std::unique_ptr<Mlt::Filter>> regionFilters(MultitrackModel* model)
{
    std::vector<std::unique_ptr<Mlt::Filter>> regions;
    if (!model)
        return regions;
    for (std::unique_ptr<Mlt::Filter>& filter : model->clipTrackFilters()) {
        if (filter->is_valid() && qstrcmp(filter->get("mlt_service"), "Fenra.fullPixType") == 0)
            regions.push_back(std::move(filter));
    }
    return regions;
}

bool isActiveAIRegion(Mlt::Filter& region)
{
    return region.get_int("pixtype") == 5 && !region.get_int("disable");
}

// The first timeline position in first..last (inside the region's range)
// whose patch file is not there, or -1 when every one is.
int firstFrameWithoutPatch(Mlt::Filter& region, int first, int last)
{
    const int in = region.get_in();
    first = std::max(first, in);
    last = std::min(last, region.get_out());
    if (first > last)
        return -1;
    const QString dir = QString::fromUtf8(region.get(kPatchDirKey));
    mlt_animation keys = CustomFilter::patchKeys(region.get_properties());
    if (dir.isEmpty() || !keys)
        return first;
    QHash<int, QString> names;
    const int count = mlt_animation_key_count(keys);
    for (int i = 0; i < count; ++i) {
        mlt_animation_item_s item{};
        item.property = mlt_property_init();
        if (item.property && mlt_animation_key_get(keys, &item, i) == 0 && item.is_key)
            names.insert(item.frame, QString::fromUtf8(mlt_property_get_string(item.property)));
        mlt_property_close(item.property);
    }
    for (int p = first; p <= last; ++p) {
        const QString name = names.value(p - in);
        if (!RemovalParameters::isPatchFileName(name) || !QFileInfo(dir + QLatin1Char('/') + name).isFile())
            return p;
    }
    return -1;
}

// Copies the patch files of `from` into the new folder base/relative; false
// (and nothing left behind) when any does not arrive.
bool copyPatchFiles(const QString& from, const QString& base, const QString& relative)
{
    const QString to = base + QLatin1Char('/') + relative;
    if (QFileInfo::exists(to) || !QDir().mkpath(base) || !makeRealFolders(base, relative))
        return false;
    const QFileInfoList files = QDir(from).entryInfoList(QDir::Files | QDir::NoSymLinks);
    for (const QFileInfo& file : files) {
        if (!RemovalParameters::isPatchFileName(file.fileName()))
            continue;
        if (!QFile::copy(file.filePath(), to + QLatin1Char('/') + file.fileName())) {
            QDir(to).removeRecursively();
            return false;
        }
    }
    return true;
}

// The name stored in a task XML's metadata, without opening it in MLT.
QString draftNameOf(const QString& xml)
{
    QXmlStreamReader reader(xml);
    while (reader.readNextStartElement() || !reader.atEnd()) {
        if (reader.isStartElement() && reader.name() == QLatin1String("property")
            && reader.attributes().value(QLatin1String("name")) == QLatin1String("Task::DraftName"))
            return reader.readElementText();
        if (reader.hasError())
            break;
        if (!reader.isStartElement())
            reader.readNext();
    }
    return QString();
}

} // namespace

void DraftContentObj::resolvePatchFolders(const QString& projectFile)
{
    const QString folder = ProjectFile::folderOf(projectFile);
    const QString root = folder + QLatin1Char('/') + QLatin1String(kPatchRoot);
    for (const std::unique_ptr<Mlt::Filter>& region : regionFilters(model.get())) {
        const QString stored = QString::fromUtf8(region->get(kPatchDirKey));
        if (stored.isEmpty())
            continue;
        // The folder's own name: a region's uuid is not saved with it.
        const QString uuid = patchFolderUuid(stored);
        const QString relative = uuid.isEmpty() ? QString() : QLatin1String(kPatchRoot) + QLatin1Char('/') + uuid;
        const QString own = relative.isEmpty() ? QString() : folder + QLatin1Char('/') + relative;
        QString use;
        if (pathInside(stored, root) && isRealFolder(stored)) {
            use = stored;
        } else if (!own.isEmpty() && isRealFolder(own)) {
            // The project was moved, renamed or copied with its folder.
            use = own;
        } else if (!relative.isEmpty() && isRealFolder(stored)) {
            // The project file travelled without its folder: the patches are
            // copied into it, so that this project never changes or removes
            // another's; where that cannot be, they are read where they are.
            use = copyPatchFiles(stored, folder, relative) ? own : stored;
        }
        if (!use.isEmpty() && use != stored) {
            qDebug() << "AI patch folder of a region found at" << use << "(stored:" << stored << ")";
            region->set(kPatchDirKey, use.toUtf8().constData());
        }
        // Otherwise the stored folder stays recorded; the region's missing
        // patches make it pending below.
    }
    markRegionsMissingPatches();
}

int DraftContentObj::markRegionsMissingPatches()
{
    const int length = timelineLength();
    int marked = 0;
    for (const std::unique_ptr<Mlt::Filter>& region : regionFilters(model.get())) {
        if (!isActiveAIRegion(*region) || isPendingAIRegion(*region))
            continue;
        if (firstFrameWithoutPatch(*region, 0, length - 1) >= 0) {
            qWarning() << "AI region" << region->get_in() << "-" << region->get_out()
                       << "lacks patches: it is pending again";
            region->set("AIpatchingStatus", 1);
            ++marked;
        }
    }
    return marked;
}

QString DraftContentObj::missingPatchesProblem(const std::vector<mlt_filter>& besides)
{
    int first = 0;
    int last = timelineLength() - 1;
    int in = -1;
    int out = -1;
    get_OutRegionInOut(in, out);
    if (in >= 0 && out > in) {
        first = std::max(first, in);
        last = std::min(last, out - 1);
    }
    int regions = 0;
    int firstGap = -1;
    for (const std::unique_ptr<Mlt::Filter>& region : regionFilters(model.get())) {
        if (!isActiveAIRegion(*region)
            || std::find(besides.begin(), besides.end(), region->get_filter()) != besides.end())
            continue;
        const int gap = firstFrameWithoutPatch(*region, first, last);
        if (gap < 0)
            continue;
        ++regions;
        if (firstGap < 0 || gap < firstGap)
            firstGap = gap;
    }
    if (regions == 0)
        return QString();
    return QStringLiteral("%1 个 AI 消除区域缺少修补图像（第 %2 帧起），请先对它们运行 AI 消除")
        .arg(regions)
        .arg(firstGap);
}

void DraftContentObj::keepUnopened(const QString& xml, const QString& medium, const QString& reason)
{
    if (timeline() && model->getDuration() > 0) {
        // MLT stood a placeholder in for the medium: that timeline is not the task's.
        releasePreview();
        model->load(nullptr, &profile);
    }
    if (!timeline()) {
        model->createOrsetProfile(&profile);
        model->createIfNeeded();
        model->addVideoTrack();
    }
    keptXml = xml;
    keptMedium = medium;
    keptReason = reason;
    name = boundedTaskName(draftNameOf(xml));
    if (name.empty() && medium.isEmpty()) {
        // Named after the video it shows, when its text names one.
        for (const TaskXmlElement& e : scanTaskXml(xml).elements) {
            const QString resource = e.properties.value(QStringLiteral("resource"));
            if (e.kind == QLatin1String("producer") && e.service.startsWith(QLatin1String("avformat"))
                && !resource.isEmpty()) {
                name = boundedTaskName(QFileInfo(resource).completeBaseName());
                break;
            }
        }
    }
    if (name.empty())
        name = boundedTaskName(medium.isEmpty() ? QStringLiteral("无法读取的任务") : QFileInfo(medium).baseName());
    if (medium.isEmpty()) {
        outInfo = QStringLiteral("任务无法读取，按原样保留：%1").arg(reason).toStdString();
    } else {
        // The probe's own words after the guard's "media refused: <path>: ".
        QString why = reason;
        const QString prefix = QStringLiteral("media refused: %1: ").arg(medium);
        if (why.startsWith(prefix))
            why = why.mid(prefix.size());
        outInfo = (QStringLiteral("找不到视频文件或文件不能使用：%1").arg(medium)
                   + (why.isEmpty() ? QString() : QStringLiteral("（%1）").arg(why)))
                      .toStdString();
    }
    analyseState = 1;
    exportFileState = 1;
    set_stateError();
}

int DraftContentObj::relinkMedia(const QString& file, QString* reason)
{
    if (!waitsForMedia()) {
        *reason = QStringLiteral("任务的视频文件没有丢失");
        return -1;
    }
    const QString target = QFileInfo(file).absoluteFilePath();
    const MediaInfo media = probeMedia(target);
    if (!media.usable()) {
        *reason = media.error;
        return -1;
    }
    // Every value that is the whole old path: the clip's producer and its copies.
    const QString from = QLatin1Char('>') + xmlText(keptMedium) + QLatin1Char('<');
    if (!keptXml.contains(from)) {
        *reason = QStringLiteral("任务中找不到原视频文件的路径");
        return -1;
    }
    const QString xml = QString(keptXml).replace(from, QLatin1Char('>') + xmlText(target) + QLatin1Char('<'));
    QString why;
    QString medium;
    // The profile comes from the task's own text again.
    profile.set_explicit(0);
    if (openTaskXml(xml, &why, &medium) != 0) {
        if (!medium.isEmpty() && medium != target) {
            // Another of its media is missing too: that one is asked for next.
            keepUnopened(xml, medium, why);
            *reason = QString::fromStdString(outInfo);
        } else {
            *reason = why;
            const std::string shown = outInfo;
            keepUnopened(QString(keptXml), QString(keptMedium), QString());
            outInfo = shown;
        }
        return -1;
    }
    keptXml.clear();
    keptMedium.clear();
    keptReason.clear();
    outInfo.clear();
    noteChange();
    if (getState() == 2)
        set_stateWaiting();
    if (!projectFilePath.isEmpty())
        resolvePatchFolders(projectFilePath);
    return 0;
}

void DraftContentObj::Project_setProject_out_filePATH(QString path)
{
    projectFilePath = path;
    if (path.isEmpty())
        return;
    const QString folder = ProjectFile::folderOf(path);
    if (QDir(folder).exists())
        return;
    if (QDir().mkpath(folder))
        qDebug() << "✅ 成功创建主项目目录：" << folder;
    else
        qWarning() << "❌ 无法创建主项目目录：" << folder;
}

QString DraftContentObj::Project_getProjectSubPath(const QString& sub, bool create)
{
    if (projectFilePath.isEmpty()) {
        // No output folder: a patch root at the top of the file system is never meant.
        if (outPathDir.empty())
            return QString();
        return QString::fromStdString(outPathDir) + QLatin1Char('/') + QLatin1String(kPatchRoot);
    }
    const QString folder = ProjectFile::folderOf(projectFilePath);
    const QString path = folder + QLatin1Char('/') + sub;
    if (create) {
        const bool existed = QDir(path).exists();
        // Folder by folder, never through a link planted in the project folder.
        if (!QDir().mkpath(folder) || !makeRealFolders(folder, sub)) {
            qWarning() << "❌ 无法创建目录：" << path;
            return QString();
        }
        if (!existed)
            qDebug() << "✅ 创建目录成功：" << path;
    }
    return path;
}

QString DraftContentObj::Project_getAIpatchingRoot_PATH()
{
    return Project_getProjectSubPath(QLatin1String(kPatchRoot), true);
}

QString DraftContentObj::Project_getAIpatching_PATH(Mlt::Filter* filter)
{
    if (!filter || !filter->is_valid())
        return QString();
    const QString root = Project_getAIpatchingRoot_PATH();
    QString folder = QString::fromUtf8(filter->get(kPatchDirKey));
    if (!folder.isEmpty() && !patchDirAllowed(folder)) {
        qWarning() << "AI patch folder outside the project ignored:" << folder;
        folder.clear();
    }
    if (folder.isEmpty()) {
        if (root.isEmpty() || !model)
            return QString();
        QUuid id = model->ensureHasUuid(*filter);
        if (id.isNull()) {
            // An unreadable uuid would share one folder between filters.
            id = QUuid::createUuid();
            model->setUuid(*filter, id);
        }
        folder = root + QLatin1Char('/') + id.toString(QUuid::WithoutBraces);
        filter->set(kPatchDirKey, folder.toUtf8().constData());
    }
    // Below the project folder (or the output folder) nothing may be a link.
    const QString base = !projectFilePath.isEmpty() && pathInside(folder, ProjectFile::folderOf(projectFilePath))
        ? ProjectFile::folderOf(projectFilePath)
        : QString::fromStdString(outPathDir);
    const bool existed = QDir(folder).exists();
    if (base.isEmpty() || !QDir().mkpath(base)
        || !makeRealFolders(base, QDir::cleanPath(folder).mid(QDir::cleanPath(base).size() + 1))) {
        qWarning() << "❌ 无法创建滤镜路径：" << folder;
        return QString();
    }
    if (!existed)
        qDebug() << "✅ 创建滤镜路径：" << folder;
    return folder;
}

// ---------------------------------------------------------------------------
// Preview consumer and playback

namespace {
// The one task whose preview consumer exists: SDL's audio output is one per
// process, and two consumers opening and closing it race each other.
DraftContentObj* g_previewOwner = nullptr;
std::mutex g_previewOwnerMutex;
} // namespace

int DraftContentObj::showPreview()
{
    Mlt::Tractor* tractor = timeline();
    if (!tractor || !tractor->is_valid())
        return -1;
    if (hasPreview())
        return 0;
    return setConsumer();
}

void DraftContentObj::releasePreview()
{
    {
        std::lock_guard<std::mutex> owner(g_previewOwnerMutex);
        if (g_previewOwner == this)
            g_previewOwner = nullptr;
    }
    std::lock_guard<std::recursive_mutex> lock(previewMutex);
    if (!previewConsumer)
        return;
    // Stopping joins the consumer's thread, which opens the audio device, so
    // the device is never closed while it is being opened.
    stopPreview();
    previewConsumer->disconnect_all_producers();
    frameShowListener.reset();
    previewConsumer.reset();
    previewResume = false;
    // The sound mix's buffers (9 MB a track) are made again if it is shown again.
    if (Mlt::Tractor* tractor = timeline())
        releaseAudioMixes(tractor->get_service());
}

bool DraftContentObj::hasPreview() const
{
    std::lock_guard<std::recursive_mutex> lock(previewMutex);
    return previewConsumer != nullptr;
}

int DraftContentObj::setConsumer()
{
    Mlt::Tractor* tractor = timeline();
    if (!tractor || !tractor->is_valid())
        return -1;
    DraftContentObj* previous = nullptr;
    {
        std::lock_guard<std::mutex> owner(g_previewOwnerMutex);
        if (g_previewOwner != this)
            previous = g_previewOwner;
        g_previewOwner = this;
    }
    // GUI thread: the previous owner cannot be destroyed meanwhile.
    if (previous)
        previous->releasePreview();

    std::lock_guard<std::recursive_mutex> lock(previewMutex);
    if (previewConsumer) {
        stopPreview();
        previewConsumer->disconnect_all_producers();
        frameShowListener.reset();
        previewConsumer.reset();
    }
    const bool held = previewHolds > 0;
    // A new preview starts on a still timeline.
    tractor->set_speed(0);
    auto makePreview = [&]() -> std::unique_ptr<Mlt::FilteredConsumer> {
        auto consumer = std::make_unique<Mlt::FilteredConsumer>(profile, "sdl2_audio");
        if (!consumer->is_valid())
            return nullptr;
        consumer->connect(*tractor);
        // Pictures made here, on the consumer's thread, in the decoder's own
        // format: the editor's preview converts them to RGBA as FFmpeg does
        // (MLT's own conversion of BT.709 is up to 3 levels from FFmpeg's).
        consumer->set("mlt_image_format", "yuv420p");
        consumer->set("refresh", 30);
        if (!held && consumer->start() != 0)
            return nullptr;
        return consumer;
    };
    previewConsumer = makePreview();
    if (!previewConsumer) {
        // No usable sound device: SDL's dummy audio driver still paces the
        // frames in real time, so the preview plays silently.
        qWarning() << "预览的音频输出不可用，改为无声预览";
        qputenv("SDL_AUDIODRIVER", "dummy");
        previewConsumer = makePreview();
    }
    if (!previewConsumer) {
        std::lock_guard<std::mutex> owner(g_previewOwnerMutex);
        if (g_previewOwner == this)
            g_previewOwner = nullptr;
        return -1;
    }
    if (held)
        previewResume = true;
    // The listener lives as long as this handle.
    frameShowListener.reset(previewConsumer->listen("consumer-frame-show", this, mlt_listener(on_frame_show)));
    return 0;
}

void DraftContentObj::startPreviewConsumer()
{
    std::lock_guard<std::recursive_mutex> lock(previewMutex);
    if (!previewConsumer)
        return;
    if (previewHolds > 0) {
        previewResume = true;
    } else {
        previewConsumer->start();
        notePreviewSpeed();
    }
}

void DraftContentObj::notePreviewSpeed()
{
    if (Mlt::Tractor* tractor = timeline(); tractor && tractor->get_speed() != 0)
        previewMayQueue = true;
}

// MLT's sdl2_audio consumer hands the frames of a moving timeline to its video
// thread; stopped just after handing one over, it shows and closes that frame
// a second time once the video thread is gone, a frame already freed. Frames
// of a still timeline it shows itself and hands nothing over. So a consumer
// that may have played is first brought to show a still frame made after the
// timeline stood still (at its position), and stopped only then.
void DraftContentObj::stopPreview()
{
    std::lock_guard<std::recursive_mutex> lock(previewMutex);
    Mlt::Tractor* tractor = timeline();
    if (previewConsumer && !previewConsumer->is_stopped() && previewMayQueue && tractor) {
        const double speed = tractor->get_speed();
        tractor->set_speed(0);
        const int at = tractor->frame();  // what the timeline's frames carry
        std::unique_lock<std::mutex> still(stillMutex);
        stillPosition = -1;
        still.unlock();
        // Frames read ahead of the stop are dropped, and one is asked for.
        previewConsumer->purge();
        previewConsumer->set("refresh", 1);
        still.lock();
        stillShown.wait_for(still, std::chrono::seconds(2), [&] { return stillPosition == at; });
        still.unlock();
        previewConsumer->stop();
        tractor->set_speed(speed);
    } else if (previewConsumer && !previewConsumer->is_stopped()) {
        previewConsumer->stop();
    }
    previewMayQueue = false;
}

DraftContentObj::PreviewHold::PreviewHold(DraftContentObj& task)
    : m_task(task)
    , m_timeline(task.timeline())
{
    std::lock_guard<std::recursive_mutex> lock(task.previewMutex);
    if (task.previewHolds++ == 0) {
        task.previewResume = task.previewConsumer && !task.previewConsumer->is_stopped();
        if (task.previewResume)
            task.stopPreview();
    }
    if (m_timeline)
        m_position = m_timeline->position();
}

DraftContentObj::PreviewHold::~PreviewHold()
{
    std::lock_guard<std::recursive_mutex> lock(m_task.previewMutex);
    if (m_timeline)
        m_timeline->seek(m_position);
    if (--m_task.previewHolds == 0 && m_task.previewResume) {
        m_task.previewResume = false;
        if (m_task.previewConsumer) {
            m_task.previewConsumer->start();
            m_task.notePreviewSpeed();
        }
    }
}

QImage DraftContentObj::readTimelineImage(int position, int width, int height)
{
    Mlt::Tractor* tractor = timeline();
    if (!tractor || !tractor->is_valid())
        return QImage();
    // The timeline's own size is the profile's: asked for 0 x 0, a composite
    // of a picture clip (pixbuf through MLT's loader) gives no image.
    if (width <= 0 || height <= 0) {
        width = profile.width();
        height = profile.height();
    }
    PreviewHold hold(*this);
    const double speed = tractor->get_speed();
    tractor->set_speed(0);
    tractor->seek(position);
    std::unique_ptr<Mlt::Frame> frame(tractor->get_frame());
    tractor->set_speed(speed);
    if (!frame || !frame->is_valid())
        return QImage();
    uint8_t* data = TimelineReader::rgbaImage(*frame, width, height);
    if (!data)
        return QImage();
    QImage view;
    convert_mlt_to_qimage_rgba(data, &view, width, height);
    return view.copy();
}

void DraftContentObj::on_frame_show(mlt_consumer, void* document, mlt_event_data data)
{
    auto* self = static_cast<DraftContentObj*>(document);
    // After showing a frame made while paused the consumer waits for a
    // "refresh". One made before play() set the speed can take the refresh
    // play() sent, and the preview then rests although the timeline plays.
    if (mlt_frame shown = mlt_event_data_to_frame(data))
        self->shownSinceRest = int(mlt_frame_get_position(shown));
    if (mlt_frame shown = mlt_event_data_to_frame(data);
        shown && mlt_properties_get_double(MLT_FRAME_PROPERTIES(shown), "_speed") == 0) {
        {
            std::lock_guard<std::mutex> still(self->stillMutex);
            self->stillPosition = mlt_frame_get_position(shown);
        }
        self->stillShown.notify_all();
        QMetaObject::invokeMethod(self, &DraftContentObj::resumePausedConsumer, Qt::QueuedConnection);
    }
    if (!self->previewEnabled)
        return;
    auto* frame = new Mlt::Frame(mlt_event_data_to_frame(data));
    if (!frame->is_valid()) {
        delete frame;
        return;
    }
    const int position = frame->get_position();
    // The receiver owns the frame; with nobody listening it would leak.
    if (self->isSignalConnected(QMetaMethod::fromSignal(&DraftContentObj::onShowFrame)))
        emit self->onShowFrame(frame);
    else
        delete frame;
    emit self->frameDisplayed(position);
    self->currentFrame = position;
}

void DraftContentObj::requestShowFrame()
{
    std::lock_guard<std::recursive_mutex> lock(previewMutex);
    if (!previewEnabled || !previewConsumer || !previewConsumer->is_valid())
        return;
    // Held still: the hold's end starts the consumer, which then shows the
    // frame at the timeline's position.
    if (previewHolds > 0) {
        previewResume = true;
        return;
    }
    // A playing consumer shows its frames itself.
    if (Mlt::Tractor* tractor = timeline(); tractor && tractor->get_speed() != 0)
        return;
    // Paused, the consumer shows one frame and then waits for "refresh": it
    // stays running so that the frame asked for is the one it shows (stopping
    // it there dropped a frame it had not shown yet). A frame rendered ahead
    // before the seek or the edit is dropped first.
    if (previewConsumer->is_stopped()) {
        previewConsumer->start();
        notePreviewSpeed();
        return;
    }
    previewConsumer->purge();
    previewConsumer->set("refresh", 1);
}

void DraftContentObj::resumePausedConsumer()
{
    std::lock_guard<std::recursive_mutex> lock(previewMutex);
    Mlt::Tractor* tractor = timeline();
    if (!tractor || tractor->get_speed() == 0 || previewHolds > 0 || !previewConsumer
        || previewConsumer->is_stopped())
        return;
    previewConsumer->set("refresh", 1);
}

void DraftContentObj::showFrame()
{
    requestRefresh();
}

void DraftContentObj::play(double speed)
{
    if (Mlt::Tractor* tractor = timeline())
        tractor->set_speed(speed);
    notePreviewSpeed();
    if (previewConsumer) {
        previewConsumer->set("refresh", 30);
        startPreviewConsumer();
    }
}

void DraftContentObj::pause()
{
    Mlt::Tractor* tractor = timeline();
    if (!tractor || !tractor->is_valid())
        return;
    const bool moving = tractor->get_speed() != 0;
    if (moving) {
        // A moving timeline has read ahead of the frame on show: it rests
        // just after that one, or where it was put when the consumer has
        // shown nothing since (a loaded machine). A still one rests where it
        // was put, which the consumer may not have shown yet.
        int shown = 0;
        const int at = shownInRun(*tractor, &shown) ? shown + 1 : restPosition;
        tractor->set_speed(0);
        if (previewConsumer && previewConsumer->is_valid()) {
            tractor->seek(at - tractor->get_in());
            restAt(at);
            emit playheadSet(at);
        }
    }
    tractor->set_speed(0);
    if (previewConsumer && previewConsumer->is_valid()) {
        previewConsumer->purge();
        startPreviewConsumer();
    }
}

void DraftContentObj::stop()
{
    stopPreview();
    if (Mlt::Tractor* tractor = timeline())
        tractor->seek(0);
}

void DraftContentObj::close()
{
    if (profile.is_explicit())
        pause();
    else
        stopPreview();
}

double DraftContentObj::get_speed()
{
    Mlt::Tractor* tractor = timeline();
    return tractor ? tractor->get_speed() : 0.0;
}

void DraftContentObj::fastForward(bool force)
{
    Mlt::Tractor* tractor = timeline();
    if (!tractor || !tractor->is_valid())
        return;
    const double speed = tractor->get_speed();
    if (speed == 0) {
        play(1.0);
        return;
    }
    double next;
    if (force && speed < 0)
        next = 1.0;
    else if (speed > 0)
        next = 2 * speed;
    else
        next = std::ceil(speed / 2);
    tractor->set_speed(next);
    notePreviewSpeed();
    if (previewConsumer && previewConsumer->is_valid())
        previewConsumer->purge();
}

void DraftContentObj::rewind(bool force)
{
    Mlt::Tractor* tractor = timeline();
    if (!tractor || !tractor->is_valid())
        return;
    // Backward play needs a frame to go to.
    if (tractor->position() >= tractor->get_length() - 1)
        tractor->seek(tractor->get_length() - 2);
    const double speed = tractor->get_speed();
    if (speed == 0) {
        play(-1.0);
        return;
    }
    double next;
    if (force && speed > 0)
        next = -1.0;
    else if (speed < 0)
        next = 2 * speed;
    else
        next = std::floor(speed / 2);
    tractor->set_speed(next);
    notePreviewSpeed();
    if (previewConsumer && previewConsumer->is_valid())
        previewConsumer->purge();
}

void DraftContentObj::restAt(int position)
{
    restPosition = position;
    shownSinceRest = -1;
}

int DraftContentObj::playhead()
{
    Mlt::Tractor* tractor = timeline();
    if (!tractor)
        return currentFrame;
    // Without a preview nothing plays: a timeline's own speed (1 as MLT
    // makes it) moves nothing, and it stands where it was put.
    if (tractor->get_speed() == 0 || !hasPreview())
        return tractor->position() + tractor->get_in();
    int shown = 0;
    return shownInRun(*tractor, &shown) ? shown : restPosition;
}

bool DraftContentObj::shownInRun(Mlt::Tractor& tractor, int* shown) const
{
    // A frame shown before the timeline was put where it moves from (one on
    // its way when the seek came) lies outside the run.
    const int position = tractor.position() + tractor.get_in();
    const bool forward = tractor.get_speed() >= 0;
    *shown = shownSinceRest;
    const int low = forward ? restPosition : position;
    const int high = forward ? position : restPosition;
    return *shown >= 0 && *shown >= low && *shown <= high;
}

int DraftContentObj::gerPosition()
{
    Mlt::Tractor* tractor = timeline();
    if (!tractor)
        return currentFrame;
    currentFrame = tractor->position() + tractor->get_in();
    return currentFrame;
}

void DraftContentObj::seek(int position)
{
    if (Mlt::Tractor* tractor = timeline()) {
        if (tractor->is_valid()) {
            tractor->set_speed(0);
            tractor->seek(position);
            restAt(tractor->position() + tractor->get_in());
            emit playheadSet(restPosition);
        }
        if (previewConsumer && previewConsumer->is_valid()) {
            if (previewConsumer->is_stopped())
                startPreviewConsumer();
            else
                previewConsumer->purge();
        }
    }
    requestRefresh();
}

void DraftContentObj::previousFrame()
{
    Mlt::Tractor* tractor = timeline();
    if (!tractor)
        return;
    const int position = tractor->position() + tractor->get_in() - 1;
    currentFrame = position;
    seek(position);
}

void DraftContentObj::NextFrame()
{
    Mlt::Tractor* tractor = timeline();
    if (!tractor)
        return;
    const int position = tractor->position() + tractor->get_in() + 1;
    currentFrame = position;
    seek(position);
}
