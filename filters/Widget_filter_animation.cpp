/*
 * Turns clicks on three buttons and a context menu into signals that carry the parameter's name,
 * and moves keyframes between the filter's property and the clipboard as text. Of these actions,
 * just a paste writes to the filter here: the text is parsed into records, the resulting value
 * goes to the refusal callback, and the write follows if no reason comes back. The name, and for a
 * paste the type, must be set before the buttons are used.
 */
#include "filters/Widget_filter_animation.h"

#include "filters/KeyframeText.h"
#include "ui_Widget_filter_animation.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QMenu>
#include <memory>
#include <mlt++/Mlt.h>

Widget_filter_animation::Widget_filter_animation(QWidget* parent, Mlt::Filter* filter)
    : QWidget(parent)
    , ui(std::make_unique<Ui::Widget_filter_animation>())
    , m_filter(filter)
{
    ui->setupUi(this);
    for (QPushButton* button : {ui->pushButton_Previous, ui->pushButton_Current, ui->pushButton_Next})
        button->setStyleSheet(QStringLiteral("border: none;"));
    ui->pushButton_Current->setContextMenuPolicy(Qt::CustomContextMenu);
    // The lambdas read the name when they fire, so it can be assigned after construction.
    connect(ui->pushButton_Current, &QPushButton::clicked, this, [this] { emit addkey(name, -1); });
    connect(ui->pushButton_Previous, &QPushButton::clicked, this,
            [this] { emit seek_previousAndNext_key(name, -1, 0); });
    connect(ui->pushButton_Next, &QPushButton::clicked, this, [this] { emit seek_previousAndNext_key(name, -1, 1); });
    connect(ui->pushButton_Current, &QWidget::customContextMenuRequested, this, &Widget_filter_animation::showMenu);
}

Widget_filter_animation::~Widget_filter_animation() = default;

void Widget_filter_animation::set_isKey(bool isKey)
{
    // Each call replaces the button's whole style sheet, so the border rule is repeated in both
    // cases.
    ui->pushButton_Current->setStyleSheet(isKey ? QStringLiteral("background-color: red; border: none;")
                                                : QStringLiteral("border: none;"));
}

QMenu* Widget_filter_animation::createMenu()
{
    auto* menu = new QMenu(this);
    // Receivers tell these three apart by mode alone: 0 is the keyframe itself, 1 those before it,
    // 2 those after it.
    menu->addAction(QStringLiteral("删除关键帧"), this, [this] { emit delKeySig(name, -1, 0); });
    menu->addAction(QStringLiteral("删除前面所有关键帧"), this, [this] { emit delKeySig(name, -1, 1); });
    menu->addAction(QStringLiteral("删除后面所有关键帧"), this, [this] { emit delKeySig(name, -1, 2); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("清空所有关键帧"), this, [this] { emit delAllKeySig(name, -1, 0); });
    menu->addAction(QStringLiteral("删掉自动关键帧状态"), this, [this] { emit delAllKeySig(name, -1, 1); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("拷贝所有关键帧"), this, [this] { copyKeyframes(1); });
    menu->addAction(QStringLiteral("粘贴关键帧"), this, [this] { pasteKeyframes(1); });
    return menu;
}

void Widget_filter_animation::showMenu(const QPoint& at)
{
    // exec returns once the menu has closed, so the menu outlives the chosen action and does not
    // pile up under the widget with each right click.
    std::unique_ptr<QMenu> menu(createMenu());
    menu->exec(ui->pushButton_Current->mapToGlobal(at));
}

void Widget_filter_animation::copyKeyframes(int)
{
    if (!m_filter || !m_filter->is_valid())
        return;
    const char* text = m_filter->get(name.toUtf8().constData());
    QApplication::clipboard()->setText(QString::fromUtf8(text ? text : ""), QClipboard::Clipboard);
}

void Widget_filter_animation::pasteKeyframes(int)
{
    if (!m_filter || !m_filter->is_valid())
        return;
    const QList<KeyframeRecord> records = parseKeyframeText(QApplication::clipboard()->text(QClipboard::Clipboard));
    if (records.isEmpty())
        return;
    const QByteArray key = name.toUtf8();
    // What the property would hold, weighed before it is written.
    const auto refused = [this, &key](const QByteArray& value) {
        const QString reason = refusal ? refusal(key, value) : QString();
        if (!reason.isEmpty())
            emit pasteRefused(reason);
        return !reason.isEmpty();
    };
    if (type == QLatin1String("rect")) {
        // Only the records that were understood, so a skipped one never
        // reaches the filter.
        const QByteArray value = joinKeyframeText(records).toUtf8();
        if (!refused(value))
            m_filter->set(key.constData(), value.constData());
        return;
    }
    const bool isX = name == QLatin1String("av.x");
    if (!isX && name != QLatin1String("av.y"))
        return;
    const mlt_profile profile = m_filter->get_profile();
    // A missing profile counts as size 0, which ends the paste before the division below.
    const int size = !profile ? 0 : (isX ? profile->width : profile->height);
    if (size <= 0) {
        qWarning() << "粘贴关键帧: the filter has no profile size" << name;
        return;
    }
    // Adds to the keyframes already there, replacing one on the same frame, whereas the rect
    // branch replaces the whole text. Positions become shares of the frame: x 1920 in a profile
    // 1920 wide is written as 1.
    const auto write = [&](Mlt::Properties& properties) {
        for (const KeyframeRecord& r : records)
            properties.anim_set(key.constData(), (isX ? r.rect.x : r.rect.y) / size, r.frame, 0, mlt_keyframe_linear);
    };
    // The trial starts from the filter's current text because old and new keyframes must be judged
    // together; the filter itself is written after the trial passes.
    Mlt::Properties written;
    written.set(key.constData(), m_filter->get(key.constData()));
    write(written);
    if (!refused(QByteArray(written.get(key.constData()))))
        write(*m_filter);
}
