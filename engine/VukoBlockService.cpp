/* ProcessBlocks: consecutive blocks of a job go together in units of at
 * least UNIT_SAMPLES, each read and written with one call of the sample
 * services (the transform still gets every block by itself). Units are in
 * a global order that takes the channels in turn (unit 0 of every channel,
 * then unit 1, ...), so that all channels are read and written at once. A
 * worker takes the next unit when it lies in the window after the lowest
 * unit not yet done, reads and transforms it, then parks it with its
 * channel; the worker that finds its channel's writer free writes the
 * channel's parked units in order. Inserted units go the same way, made by
 * the transform instead of read. */
#include "VukoBlockService.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "VukoHelpers.h"
#include "VukoHistory.h"
#include "VukoSampleBlocks.h"

namespace {

/* Units in flight per worker: reading ahead of the writers. */
constexpr size_t WINDOW_PER_THREAD = 2;
/* Samples of a unit: one read and one write of this many cost the services
 * one look-up of the place in the channel instead of one per block. */
constexpr int64_t UNIT_SAMPLES = 262144;

/* Blocks of one job: i64Pos, i64Pos + block size, ..., i64Count samples. */
struct Unit {
    int32_t iJob;
    size_t nLane;
    int64_t i64Pos;
    int64_t i64Count;
};

using Buffer = std::unique_ptr<VukoSample[]>;

/* Inserted units fill whole sample blocks of the channel's width: a
 * partly filled one would be joined with its neighbour, copying samples,
 * at every insert. */
int64_t InsertStep(const VukoChannel *pChannel, int64_t i64UnitSamples)
{
    const int32_t iBits = pChannel->Format.iBits;
    const int64_t i64Capacity = VukoBlock_CapacityOf(iBits >= 8 && iBits <= 24 ? iBits / 8 : 4);
    return i64UnitSamples < i64Capacity ? i64UnitSamples : i64UnitSamples / i64Capacity * i64Capacity;
}

/* The units of one channel, written in this order. */
struct Lane {
    VukoChannel *pChannel = nullptr;
    std::vector<size_t> aUnits;
    size_t nNext = 0;
    std::map<size_t, Buffer> Parked;
    bool bWriting = false;
};

class BlockWork {
public:
    BlockWork(const VukoBlockIo &Io, int64_t i64BlockSamples, int32_t iFlags,
              PFNVUKOBLOCKTRANSFORM pfnTransform, void *pContext)
        : m_Io(Io), m_i64BlockSamples(i64BlockSamples),
          m_bWriteBack(iFlags & (VUKO_BLOCKS_WRITE_BACK | VUKO_BLOCKS_INSERT)),
          m_bInsert(iFlags & VUKO_BLOCKS_INSERT), m_pfnTransform(pfnTransform), m_pContext(pContext)
    {
    }

    void Plan(const VukoBlockJob *pJobs, int32_t iJobs);
    void Run(int32_t iThreads);
    int32_t Result(VukoBlockFailure *pFailure) const;

private:
    void Work();
    bool ReadAndTransform(size_t nUnit, VukoSample *pSamples);
    void WriteParked(Lane &lane, std::unique_lock<std::mutex> &lk);
    void MarkDone(size_t nUnit);
    void Fail(size_t nUnit, int64_t i64Done, int32_t iWhat, int32_t rc);
    int64_t UnitSamples() const;
    Buffer TakeBuffer();

    const VukoBlockIo m_Io;
    const int64_t m_i64BlockSamples;
    const bool m_bWriteBack;
    const bool m_bInsert; /* blocks are made by the transform and inserted */
    const PFNVUKOBLOCKTRANSFORM m_pfnTransform;
    void *const m_pContext;

    std::vector<Unit> m_aUnits;
    std::vector<Lane> m_aLanes;
    std::vector<char> m_abDone;
    size_t m_nWindow = 1;

    std::mutex m_mtx;
    std::condition_variable m_cv;
    size_t m_nTaken = 0;
    size_t m_nLowest = 0;
    bool m_bStop = false;
    size_t m_nFailed = SIZE_MAX;
    int64_t m_i64FailedPos = -1;
    int32_t m_iFailedWhat = VUKO_BLOCK_FAILED_NOTHING;
    int32_t m_rcFailed = VUKO_NO_ERROR;
    std::vector<Buffer> m_aFree;
};

int64_t BlockWork::UnitSamples() const
{
    const int64_t i64Blocks = (UNIT_SAMPLES + m_i64BlockSamples - 1) / m_i64BlockSamples;
    return i64Blocks * m_i64BlockSamples;
}

void BlockWork::Plan(const VukoBlockJob *pJobs, int32_t iJobs)
{
    const int64_t i64Unit = UnitSamples();
    std::vector<std::vector<Unit>> aLaneUnits;
    for (int32_t j = 0; j < iJobs; j++) {
        const VukoBlockJob &job = pJobs[j];
        size_t nLane = 0;
        while (nLane < m_aLanes.size() && m_aLanes[nLane].pChannel != job.pChannel)
            nLane++;
        if (nLane == m_aLanes.size()) {
            m_aLanes.emplace_back();
            m_aLanes.back().pChannel = job.pChannel;
            aLaneUnits.emplace_back();
        }
        const int64_t i64Step = m_bInsert ? InsertStep(job.pChannel, i64Unit) : i64Unit;
        for (int64_t p = job.i64First; p <= job.i64Last; p += i64Step)
            aLaneUnits[nLane].push_back({j, nLane, p, std::min(i64Step, job.i64Last - p + 1)});
    }
    for (size_t k = 0;; k++) {
        bool bAny = false;
        for (size_t l = 0; l < aLaneUnits.size(); l++) {
            if (k >= aLaneUnits[l].size())
                continue;
            bAny = true;
            m_aLanes[l].aUnits.push_back(m_aUnits.size());
            m_aUnits.push_back(aLaneUnits[l][k]);
        }
        if (!bAny)
            break;
    }
    m_abDone.assign(m_aUnits.size(), 0);
}

Buffer BlockWork::TakeBuffer()
{
    if (!m_aFree.empty()) {
        Buffer p = std::move(m_aFree.back());
        m_aFree.pop_back();
        return p;
    }
    return Buffer(new (std::nothrow) VukoSample[UnitSamples()]);
}

void BlockWork::MarkDone(size_t nUnit)
{
    m_abDone[nUnit] = 1;
    const size_t nBefore = m_nLowest;
    while (m_nLowest < m_aUnits.size() && m_abDone[m_nLowest])
        m_nLowest++;
    /* Each place that opens in the window lets one waiting worker on. */
    for (size_t n = nBefore; n < m_nLowest; n++)
        m_cv.notify_one();
}

/* Keeps the earliest failure in the global order: the block of the unit
 * that starts i64Done samples or less before the first sample that did
 * not make it. */
void BlockWork::Fail(size_t nUnit, int64_t i64Done, int32_t iWhat, int32_t rc)
{
    m_bStop = true;
    const Unit &u = m_aUnits[nUnit];
    const int64_t i64Pos = u.i64Pos + std::clamp<int64_t>(i64Done, 0, u.i64Count - 1) /
                                          m_i64BlockSamples * m_i64BlockSamples;
    if (nUnit < m_nFailed || (nUnit == m_nFailed && i64Pos < m_i64FailedPos)) {
        m_nFailed = nUnit;
        m_i64FailedPos = i64Pos;
        m_iFailedWhat = iWhat;
        m_rcFailed = rc;
    }
    m_cv.notify_all();
}

/* Reads a unit and gives its blocks to the transform one by one. */
bool BlockWork::ReadAndTransform(size_t nUnit, VukoSample *pSamples)
{
    const Unit &u = m_aUnits[nUnit];
    int64_t i64Read = u.i64Count;
    int32_t rc = m_bInsert ? VUKO_NO_ERROR
                           : m_Io.pfnRead(m_aLanes[u.nLane].pChannel, u.i64Pos, u.i64Count, pSamples,
                                          &i64Read);
    if (i64Read < u.i64Count) {
        std::lock_guard<std::mutex> lk(m_mtx);
        Fail(nUnit, i64Read, VUKO_BLOCK_FAILED_READ,
             rc != VUKO_NO_ERROR ? rc : VUKO_ERROR_NOTALLSAMPLESREAD);
        return false;
    }
    for (int64_t i = 0; i < u.i64Count; i += m_i64BlockSamples) {
        const int64_t k = std::min(m_i64BlockSamples, u.i64Count - i);
        if (!m_pfnTransform(m_pContext, u.iJob, u.i64Pos + i, pSamples + i, k)) {
            std::lock_guard<std::mutex> lk(m_mtx);
            Fail(nUnit, i, VUKO_BLOCK_FAILED_TRANSFORM, VUKO_ERROR_INVALIDPARAMETER);
            return false;
        }
    }
    return true;
}

/* Called with the lock held and the lane's writer taken; writes the
 * lane's parked units while the next one is there. */
void BlockWork::WriteParked(Lane &lane, std::unique_lock<std::mutex> &lk)
{
    while (!m_bStop && lane.nNext < lane.aUnits.size()) {
        const size_t nUnit = lane.aUnits[lane.nNext];
        auto it = lane.Parked.find(nUnit);
        if (it == lane.Parked.end())
            break;
        Buffer pSamples = std::move(it->second);
        lane.Parked.erase(it);
        const Unit &u = m_aUnits[nUnit];
        lk.unlock();
        int64_t i64Written = 0;
        int32_t rc = (m_bInsert ? m_Io.pfnInsert : m_Io.pfnWrite)(lane.pChannel, u.i64Pos, u.i64Count,
                                                                 pSamples.get(), &i64Written);
        lk.lock();
        m_aFree.push_back(std::move(pSamples));
        if (i64Written != u.i64Count) {
            Fail(nUnit, i64Written, VUKO_BLOCK_FAILED_WRITE,
                 rc != VUKO_NO_ERROR ? rc : VUKO_ERROR_NOTALLSAMPLESREAD);
            break;
        }
        lane.nNext++;
        MarkDone(nUnit);
    }
}

void BlockWork::Work()
{
    std::unique_lock<std::mutex> lk(m_mtx);
    for (;;) {
        m_cv.wait(lk, [this] {
            return m_bStop || m_nTaken >= m_aUnits.size() || m_nTaken < m_nLowest + m_nWindow;
        });
        if (m_bStop || m_nTaken >= m_aUnits.size())
            return;
        const size_t nUnit = m_nTaken++;
        Buffer pSamples = TakeBuffer();
        if (!pSamples) {
            Fail(nUnit, 0, VUKO_BLOCK_FAILED_READ, VUKO_ERROR_NOTENOUGHMEMORY);
            return;
        }
        lk.unlock();
        const bool bOk = ReadAndTransform(nUnit, pSamples.get());
        lk.lock();
        if (!bOk || !m_bWriteBack) {
            m_aFree.push_back(std::move(pSamples));
            if (bOk)
                MarkDone(nUnit);
            continue;
        }
        Lane &lane = m_aLanes[m_aUnits[nUnit].nLane];
        lane.Parked.emplace(nUnit, std::move(pSamples));
        if (lane.bWriting)
            continue;
        lane.bWriting = true;
        WriteParked(lane, lk);
        lane.bWriting = false;
    }
}

void BlockWork::Run(int32_t iThreads)
{
    /* Reads of a channel-set's file take turns, and a channel is written by
     * one thread at a time: a reader and a writer per channel keep them all
     * busy. */
    size_t nThreads = std::max<size_t>(1, std::min<size_t>(iThreads, m_aUnits.size()));
    if (iThreads > 1)
        nThreads = std::max<size_t>(1, std::min(nThreads, 2 * m_aLanes.size()));
    m_nWindow = nThreads * WINDOW_PER_THREAD;
    if (nThreads == 1)
        m_nWindow = 1;
    std::vector<std::thread> aThreads;
    for (size_t i = 1; i < nThreads; i++) {
        try {
            aThreads.emplace_back([this] { Work(); });
        } catch (const std::exception &) {
            break; /* fewer workers: the calling thread still does all that is left */
        }
    }
    Work();
    for (std::thread &t : aThreads)
        t.join();
}

int32_t BlockWork::Result(VukoBlockFailure *pFailure) const
{
    VukoBlockFailure Failure{VUKO_BLOCK_FAILED_NOTHING, -1, -1};
    if (m_nFailed != SIZE_MAX)
        Failure = {m_iFailedWhat, m_aUnits[m_nFailed].iJob, m_i64FailedPos};
    if (pFailure)
        *pFailure = Failure;
    return m_rcFailed;
}

bool JobsValid(const VukoBlockJob *pJobs, int32_t iJobs)
{
    if (iJobs < 0 || (iJobs > 0 && !pJobs))
        return false;
    for (int32_t j = 0; j < iJobs; j++)
        if (!pJobs[j].pChannel || pJobs[j].i64First < 0 || pJobs[j].i64Last < pJobs[j].i64First - 1)
            return false;
    return true;
}

int32_t ThreadsOfMachine()
{
    unsigned uCores = std::thread::hardware_concurrency();
    return (int32_t)std::clamp<unsigned>(uCores, 1, VUKO_BLOCKS_MAX_THREADS);
}

} // namespace

int32_t VukoBlocks_Run(const VukoBlockIo &Io, int32_t iThreads, const VukoBlockJob *pJobs,
                       int32_t iJobs, int64_t i64BlockSamples, int32_t iFlags,
                       PFNVUKOBLOCKTRANSFORM pfnTransform, void *pContext,
                       VukoBlockFailure *pFailure)
{
    if (pFailure)
        *pFailure = {VUKO_BLOCK_FAILED_NOTHING, -1, -1};
    const bool bInsert = iFlags == VUKO_BLOCKS_INSERT;
    if (!Io.pfnRead || !Io.pfnWrite || (bInsert && !Io.pfnInsert) || !pfnTransform ||
        i64BlockSamples <= 0 || i64BlockSamples > (int64_t{1} << 26) || !JobsValid(pJobs, iJobs) ||
        ((iFlags & ~VUKO_BLOCKS_WRITE_BACK) && !bInsert))
        return VUKO_ERROR_INVALIDPARAMETER;
    try {
        BlockWork Work(Io, i64BlockSamples, iFlags, pfnTransform, pContext);
        Work.Plan(pJobs, iJobs);
        Work.Run(iThreads > 0 ? iThreads : ThreadsOfMachine());
        VukoBlockFailure Failure;
        int32_t rc = Work.Result(&Failure);
        if (pFailure)
            *pFailure = Failure;
        /* Blocks written before the failure go with the step: every
         * channel-set of the work gets its open step rolled back. */
        if (Failure.iWhat != VUKO_BLOCK_FAILED_NOTHING && iFlags != VUKO_BLOCKS_READ_ONLY)
            for (int32_t j = 0; j < iJobs; j++)
                if (pJobs[j].pChannel->pChannelSet)
                    VukoHistory_NoteServiceFailure(pJobs[j].pChannel->pChannelSet);
        return rc;
    } catch (const std::bad_alloc &) {
        return VUKO_ERROR_NOTENOUGHMEMORY;
    }
}

int32_t ProcessBlocks(const VukoBlockJob *pJobs, int32_t iJobs, int64_t i64BlockSamples,
                      int32_t iFlags, PFNVUKOBLOCKTRANSFORM pfnTransform, void *pContext,
                      VukoBlockFailure *pFailure)
{
    return VukoBlocks_Run({ReadSamples, WriteSamples, InsertSamples}, 0, pJobs, iJobs, i64BlockSamples, iFlags,
                          pfnTransform, pContext, pFailure);
}
