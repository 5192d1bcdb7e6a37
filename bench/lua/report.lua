-- Shared by the scenario scripts: reading the settings that bench/run.sh passes in the
-- environment, numbering the wrk threads, and the one result line printed at the end.

function env(name)
  local v = os.getenv(name)
  if v == nil or v == "" then error("missing environment variable " .. name) end
  return v
end

bearer = "Bearer " .. env("BENCH_TOKEN")

-- Each thread gets its number in the global "thread_id" (used to spread the mixed cycle).
local threads = 0
function setup(thread)
  thread:set("thread_id", threads)
  threads = threads + 1
end

-- wrk counts an answer with a status of 400 or more as a status error; the socket errors
-- are connect, read, write and time-out (no answer within --timeout).
function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "BENCHRESULT requests=%d rps=%.1f p50_us=%d p90_us=%d p99_us=%d max_us=%d " ..
    "non2xx=%d sockerr=%d connect=%d read=%d write=%d timeout=%d bytes=%d\n",
    summary.requests, summary.requests / (summary.duration / 1e6),
    latency:percentile(50), latency:percentile(90), latency:percentile(99), latency.max,
    e.status, e.connect + e.read + e.write + e.timeout, e.connect, e.read, e.write, e.timeout,
    summary.bytes))
end
