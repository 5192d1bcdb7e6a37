-- Reads and writes on every resource: a fixed cycle of 21 requests per thread (14 reads, 7
-- writes), each thread starting at a different point. Writes: vendor create and change, staff
-- create and change, budget period create (a name of its own each time), goods purchase with
-- two lines (in a period of its own, so the benchmarked reports keep their size) and a
-- whole-transaction delete of an id that does not exist. The lists of resources that grow are
-- left out. Counts the answers of creates ("status":201) and any "database is locked".
local dir = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
dofile(dir .. "report.lua")

local cycle = {}
local position = 0
local serial = 0
local run = 0
created = 0
locked = 0

local auth, json
local function get(path) return { "GET", path } end

function init(args)
  auth = { ["Authorization"] = bearer }
  json = { ["Authorization"] = bearer, ["Content-Type"] = "application/json" }
  local vendor, gtk, period, tx = env("BENCH_VENDOR_ID"), env("BENCH_GTK_ID"),
    env("BENCH_PERIOD_ID"), env("BENCH_TX_ID")
  cycle = {
    get("/api/rekeningbelanja"),
    get("/api/rekeningbelanja/" .. env("BENCH_ACCOUNT_ID")),
    get("/api/rekanan/" .. vendor),
    { "POST", "/api/rekanan", env("BENCH_VENDOR_BODY") },
    get("/api/gtk/" .. gtk),
    { "PUT", "/api/gtk/" .. gtk, env("BENCH_GTK_BODY") },
    get("/api/periodeanggaran/" .. period),
    { "POST", "/api/periodeanggaran", "period" },
    get("/api/transaksi/" .. tx),
    { "POST", "/api/transaksibarang", env("BENCH_TX_BODY") },
    get("/api/barangtransaksi/" .. tx),
    get("/api/viewtransaksi/" .. period),
    { "PUT", "/api/rekanan/" .. vendor, env("BENCH_VENDOR_BODY") },
    get("/api/viewtransaksibarang/" .. period),
    get("/api/profilesekolah"),
    { "DELETE", "/api/deletetransaksi/bench-none" },
    get("/api/users"),
    get("/api/kopsekolah"),
    get("/api/transaksibarang/" .. tx),
    { "POST", "/api/gtk", env("BENCH_GTK_BODY") },
    get("/api/barang/" .. env("BENCH_LINE_ID")),
  }
  position = ((tonumber(thread_id) or 0) * 5) % #cycle
  -- Period names must not repeat across runs (the warm-up is one) or threads.
  math.randomseed(os.time() + (tonumber(thread_id) or 0))
  run = math.random(1, 1000000000)
end

function request()
  position = position % #cycle + 1
  local r = cycle[position]
  if r[3] == "period" then
    serial = serial + 1
    local body = string.format(
      '{"tahun_anggaran":"2098","pagu":1000,"periode_anggaran":"load-%d-%d-%d",' ..
      '"jumlah_transaksi":0,"status":"Aktif"}', run, thread_id or 0, serial)
    return wrk.format("POST", r[2], json, body)
  end
  if r[3] then return wrk.format(r[1], r[2], json, r[3]) end
  return wrk.format(r[1], r[2], auth)
end

function response(status, headers, body)
  if body:find('"status":201', 1, true) then created = created + 1 end
  if body:find("database is locked", 1, true) then locked = locked + 1 end
end

-- The counts of every thread, after report.lua's result line.
local threads = {}
local number_thread = setup
function setup(thread)
  number_thread(thread)
  threads[#threads + 1] = thread
end
local report = done
function done(summary, latency, requests)
  report(summary, latency, requests)
  local c, l = 0, 0
  for _, t in ipairs(threads) do
    c = c + t:get("created")
    l = l + t:get("locked")
  end
  io.write(string.format("BENCHEVERY created=%d locked=%d\n", c, l))
end
