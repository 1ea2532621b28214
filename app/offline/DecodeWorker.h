#pragma once

#include "offline/RangeCache.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <coroutine>
#include <memory>

namespace lumivesta {

// The cipher bytes of a lesson file (a 16-byte header, then whole cipher blocks) that decode
// plain bytes start to end, and nothing more.
struct CipherSpan {
    qint64 readOffset = 0;
    qint64 readLength = 0; // whole blocks, cut at the last whole block of the file
    qint64 lead = 0;       // the chaining block read before the range, or 0 when the header chains

    static CipherSpan covering(qint64 start, qint64 end, qint64 fileLength);
    // Not a single block of the range is in the file.
    bool isEmpty() const;
};

// One range's read and decode, run on the worker thread. It owns copies of everything it
// uses, so a session that ends meanwhile cannot pull anything from under it.
struct DecodeJob {
    QString path;
    CipherSpan span;
    QByteArray header;
    QByteArray key; // a copy of its own: the job wipes it when it is done
    QByteArray buffer;
    bool wipeFirst = false; // the buffer still holds an evicted range
    QString error;

    // Reads the span into the buffer and decodes it in place: the buffer read from the file
    // becomes the decoded range (after the chaining block when there is one), without a second
    // buffer or copy. A failure is left in error.
    void run();
    // Hands the buffer over as the decoded plain bytes start to end (fewer where the file
    // ends); it is wiped when the last view of it goes.
    ByteView takeDecoded(qint64 start, qint64 end);
};

// Reading and decoding, off the event loop, on a thread of their own. A coroutine awaiting a
// job is resumed on this object's thread through a queued call, never on the worker; the
// destructor waits for the job in hand, so a resumption is either delivered or dropped with
// this object's pending events, never run on a dead object.
class DecodeWorker : public QObject {
public:
    class Run {
    public:
        Run(DecodeWorker &worker, std::shared_ptr<DecodeJob> job) : m_worker(worker), m_job(std::move(job)) {}
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> awaiting);
        void await_resume() const noexcept {}

    private:
        DecodeWorker &m_worker;
        std::shared_ptr<DecodeJob> m_job;
    };

    explicit DecodeWorker(QObject *parent = nullptr);
    ~DecodeWorker() override;

    // `co_await worker.run(job)`. Keep the awaitable named: g++ 12 destroys temporaries made
    // inside a co_await expression twice.
    Run run(std::shared_ptr<DecodeJob> job) { return Run(*this, std::move(job)); }

private:
    QThreadPool m_pool; // a pool of one: jobs run one at a time, in order
};

} // namespace lumivesta
