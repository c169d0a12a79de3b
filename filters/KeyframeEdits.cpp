/*
 * Finds and removes keyframes of MLT animations and reads a property's text at a position.
 * animationOf supplies the Animation that the seeking and removing functions take; they return
 * early on an invalid one, so its empty result can be passed straight on.
 */
#include "filters/KeyframeEdits.h"

std::optional<int> keyframeSeekTarget(Mlt::Animation& animation, int position, int direction)
{
    if (!animation.is_valid())
        return std::nullopt;
    // The searches count the given position itself, so on a keyframe they start one frame aside:
    // with keys at 10 and 20, "previous" from 20 searches from 19 and finds 10.
    const bool onKey = animation.is_key(position);
    int key = 0;
    // The int overloads answer 1 (an error code) when there is no such
    // keyframe, which would seek to the filter's start + 1.
    bool failed = false;
    if (direction == 0)
        failed = animation.previous_key(onKey ? qMax(position - 1, 0) : position, key);
    else
        failed = animation.next_key(onKey ? qMax(position + 1, 0) : position, key);
    // Standing on the first keyframe, "previous" finds that keyframe again.
    if (failed || (onKey && key == position))
        return std::nullopt;
    return key;
}

int removeKeyframes(Mlt::Animation& animation, int position, int mode)
{
    if (!animation.is_valid())
        return 0;
    if (mode == 0) {
        if (!animation.is_key(position))
            return 0;
        animation.remove(position);
        return 1;
    }
    if (mode != 1 && mode != 2)
        return 0;
    int removed = 0;
    // Backwards, because a removal shifts the later indexes.
    for (int i = animation.key_count() - 1; i >= 0; --i) {
        const int frame = animation.key_get_frame(i);
        if ((mode == 1 && frame < position) || (mode == 2 && frame > position)) {
            animation.remove(frame);
            ++removed;
        }
    }
    return removed;
}

void clearKeyframes(Mlt::Animation& animation)
{
    if (!animation.is_valid())
        return;
    while (animation.key_count() > 0)
        animation.remove(animation.key_get_frame(0));
}

Mlt::Animation animationOf(Mlt::Properties& properties, const char* name, const QString& type)
{
    if (!properties.is_anim(name))
        return Mlt::Animation();
    // The typed read makes MLT parse the string into keyframes; before that get_animation has none
    // to return.
    if (type == QLatin1String("rect"))
        properties.anim_get_rect(name, 0, 0);
    else if (type == QLatin1String("integer"))
        properties.anim_get_int(name, 0, 0);
    else
        properties.anim_get_double(name, 0, 0);
    return Mlt::Animation(properties.get_animation(name));
}

QByteArray textAt(Mlt::Properties& properties, const char* name, int position)
{
    if (!properties.is_anim(name))
        return QByteArray(properties.get(name));
    // The read parses a scratch copy, leaving the caller's property alone. Profile and numeric
    // locale affect how values are parsed, so they are carried over first.
    Mlt::Properties copy;
    copy.set("_profile", properties.get_data("_profile"), 0);
    if (const char* numbers = properties.get_lcnumeric())
        copy.set_lcnumeric(numbers);
    copy.set(name, properties.get(name));
    return QByteArray(copy.anim_get(name, position, 0));
}
