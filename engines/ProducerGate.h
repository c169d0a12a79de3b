#pragma once

// Every producer MLT is asked to make passes here first, whoever asks: the
// program, MLT's XML reader, its loader (which picks a service by a name's
// form: "*.mlt" and "<?xml..." are MLT documents) or a service while it
// renders (a luma transition makes one from its "resource"). Documents are
// read only when they hold what a task may hold (engines/TaskServices); MLT's
// other document and command readers are never made; FFmpeg opens only
// absolute paths of regular files; nothing opens a FIFO or a device. A
// refused request gets an empty stand-in producer, so that MLT looks no
// further (its XML reader would try the same text through the loader).

#include <QString>
#include <QtGlobal>
#include <functional>

void installProducerGate();

// The producers refused since the program started, and why the last one was.
int refusedProducerCount();
QString lastProducerRefusal();

// Why a producer of `service` made from `input` is refused; empty when it may
// be made.
QString producerRefusal(const char* service, const char* input);

// The program's own MLT XML (a copy of a timeline or clip it holds, which may
// hold any service the program made) is read as it is: while one lives, the
// next "xml-string" producer asked for on this thread is not held to the task
// rules. What that document makes in turn is.
class OwnMltXml
{
public:
    OwnMltXml();
    ~OwnMltXml();
    OwnMltXml(const OwnMltXml&) = delete;
    OwnMltXml& operator=(const OwnMltXml&) = delete;
};

// While one lives, the producers asked for on this thread are empty
// stand-ins once `stop` says so: a task's reading that was cancelled, or
// went past what the opening may take, ends without opening the files that
// remain (opening them is what a task's reading spends), and MLT's XML
// reader ends within the element it reads (`stop` is asked every 20 ms
// while it reads). Whether it did is `stopped()`; what such a reading made
// is not the task's.
class ProducersStopWhen
{
public:
    explicit ProducersStopWhen(std::function<bool()> stop);
    ~ProducersStopWhen();
    ProducersStopWhen(const ProducersStopWhen&) = delete;
    ProducersStopWhen& operator=(const ProducersStopWhen&) = delete;
    bool stopped() const { return m_stopped; }

private:
    friend bool stopsProducer();
    friend bool stopsReading();
    std::function<bool()> m_stop;
    ProducersStopWhen* m_outer = nullptr;
    bool m_stopped = false;
    qint64 m_askedUs = 0;
};
