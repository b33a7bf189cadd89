-- SPDX-License-Identifier: MIT
-- Wireshark dissector for the VerIdAzav packet format.
--
-- A packet: sync word FE FD FC FB FB FC FD FE, packet length (16 bits) and its complement,
-- sequence byte, CRC-32 of the bytes from offset 17 on, key length, key, value length (16 bits),
-- value; multi-byte fields little-endian. A value may be a list of items, each its length as
-- 4 hex digits followed by its text. Found on any TCP port by the sync word (heuristic
-- dissector), reassembled across segments, several packets per segment. A packet whose CRC does
-- not match and whose bytes hold another sync word was cut short (a capture lost its end): it is
-- shown as cut there, and dissection goes on from that sync word.
--
-- The heuristic runs only where no dissector of TCP's port table claims a port first (8080, 5555
-- and hundreds of others are given to other protocols). For those ports, any of:
--   -d tcp.port==PORT,veridazav        Decode As (the dissector is in TCP's port table)
--   -o veridazav.ports:PORT[,LO-HI]    the ports it claims (a range, empty by default)
--   -o tcp.try_heuristic_first:TRUE    heuristics before the port table
--
-- Load with:  wireshark -X lua_script:veridazav.lua   (or copy it into the Lua plugins folder)

local proto = Proto("veridazav", "VerIdAzav packet")

local SYNC = ByteArray.new("FEFDFCFBFBFCFDFE")
local SYNC_LEN, HEAD_LEN, MIN_LEN = 8, 17, 20

local f = proto.fields
f.sync = ProtoField.bytes("veridazav.sync", "Sync word")
f.len = ProtoField.uint16("veridazav.len", "Packet length")
f.len_complement = ProtoField.uint16("veridazav.len_complement", "Length complement", base.HEX)
f.seq = ProtoField.uint8("veridazav.seq", "Sequence")
f.crc = ProtoField.uint32("veridazav.crc", "CRC-32", base.HEX)
f.crc_good = ProtoField.bool("veridazav.crc_good", "CRC good")
f.key_len = ProtoField.uint8("veridazav.key_len", "Key length")
f.key = ProtoField.string("veridazav.key", "Key")
f.value_len = ProtoField.uint16("veridazav.value_len", "Value length")
f.value = ProtoField.string("veridazav.value", "Value")
f.item_count = ProtoField.uint16("veridazav.item_count", "Items")
f.item_len = ProtoField.uint16("veridazav.item_len", "Item length")
f.item = ProtoField.string("veridazav.item", "Item")
f.skipped = ProtoField.bytes("veridazav.skipped", "Bytes before a sync word")
f.cut_len = ProtoField.uint16("veridazav.cut_len", "Bytes before the next sync word")

local e_crc = ProtoExpert.new("veridazav.crc.bad", "Bad CRC-32", expert.group.CHECKSUM,
    expert.severity.ERROR)
local e_len = ProtoExpert.new("veridazav.len.bad", "Inconsistent lengths", expert.group.MALFORMED,
    expert.severity.ERROR)
local e_skip = ProtoExpert.new("veridazav.outside", "Bytes outside any packet",
    expert.group.PROTOCOL, expert.severity.WARN)
local e_cut = ProtoExpert.new("veridazav.cut.short", "Packet cut short", expert.group.MALFORMED,
    expert.severity.ERROR)
proto.experts = { e_crc, e_len, e_skip, e_cut }

-- CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320).
local crc_table = {}
for i = 0, 255 do
    local c = i
    for _ = 1, 8 do
        if bit32.band(c, 1) ~= 0 then
            c = bit32.bxor(0xEDB88320, bit32.rshift(c, 1))
        else
            c = bit32.rshift(c, 1)
        end
    end
    crc_table[i] = c
end

local function crc32(bytes, first, last)
    local crc = 0xFFFFFFFF
    for i = first, last do
        crc = bit32.bxor(crc_table[bit32.band(bit32.bxor(crc, bytes:get_index(i)), 0xFF)],
            bit32.rshift(crc, 8))
    end
    return bit32.bnot(crc)
end

local function is_sync(tvb, offset)
    return tvb:len() - offset >= SYNC_LEN and tvb(offset, SYNC_LEN):bytes() == SYNC
end

-- The stored and the computed CRC-32 of the packet of plen bytes at offset.
local function packet_crcs(tvb, offset, plen)
    local stored = tvb(offset + 13, 4):le_uint()
    return stored, crc32(tvb(offset + HEAD_LEN, plen - HEAD_LEN):bytes(), 0, plen - HEAD_LEN - 1)
end

-- Where a packet whose CRC does not match was cut short: the distance to the first sync word
-- wholly inside its bytes (the next packet, which its length swallowed), or nil.
local function cut_length(tvb, offset, plen)
    if plen < MIN_LEN then return nil end
    local stored, computed = packet_crcs(tvb, offset, plen)
    if stored == computed then return nil end
    for k = 1, plen - SYNC_LEN do
        if tvb(offset + k, 1):uint() == 0xFE and is_sync(tvb, offset + k) then return k end
    end
    return nil
end

-- The length field as receivers read it: each byte OR its complement byte must be FF.
local function packet_len(tvb, offset)
    local b = tvb(offset + 8, 4):bytes()
    if bit32.bor(b:get_index(0), b:get_index(2)) ~= 0xFF or
        bit32.bor(b:get_index(1), b:get_index(3)) ~= 0xFF then
        return nil
    end
    return b:get_index(0) + b:get_index(1) * 256
end

-- Splits a value into its items: a list of (offset, length) covering it exactly, or nil.
local function split_items(tvb, offset, len)
    if len > 0 and tvb(offset + len - 1, 1):uint() == 0 then
        len = len - 1 -- the text terminator
    end
    if len == 0 then return nil end
    local items, pos, stop = {}, offset, offset + len
    while pos < stop do
        if stop - pos < 4 then return nil end
        local digits = tvb(pos, 4):string()
        if not digits:match("^%x%x%x%x$") then return nil end
        local n = tonumber(digits, 16)
        if n > stop - pos - 4 then return nil end
        items[#items + 1] = { pos, n }
        pos = pos + 4 + n
    end
    return items
end

local function text(tvb, offset, len)
    if len > 0 and tvb(offset + len - 1, 1):uint() == 0 then len = len - 1 end
    if len == 0 then return "" end
    return tvb(offset, len):string()
end

-- One whole packet of plen bytes at offset.
local function dissect_packet(tvb, pinfo, tree, offset, plen)
    local t = tree:add(proto, tvb(offset, plen))
    t:add(f.sync, tvb(offset, SYNC_LEN))
    t:add_le(f.len, tvb(offset + 8, 2))
    local comp = t:add_le(f.len_complement, tvb(offset + 10, 2))
    if tvb(offset + 10, 2):le_uint() ~= bit32.band(bit32.bnot(plen), 0xFFFF) then
        comp:append_text(" (not the exact complement)")
    end
    local seq = tvb(offset + 12, 1):uint()
    t:add(f.seq, tvb(offset + 12, 1))
    if plen < MIN_LEN then
        t:add_proto_expert_info(e_len, "Packet shorter than its fixed part")
        return "malformed"
    end
    local stored, computed = packet_crcs(tvb, offset, plen)
    local crc_item = t:add_le(f.crc, tvb(offset + 13, 4))
    local good = stored == computed
    t:add(f.crc_good, tvb(offset + 13, 4), good)
    if not good then
        crc_item:append_text(string.format(" [bad, computed 0x%08x]", computed))
        crc_item:add_proto_expert_info(e_crc, string.format("Bad CRC-32: 0x%08x, computed 0x%08x",
            stored, computed))
    end
    local klen = tvb(offset + HEAD_LEN, 1):uint()
    t:add(f.key_len, tvb(offset + HEAD_LEN, 1))
    if klen == 0 or klen + MIN_LEN > plen then
        t:add_proto_expert_info(e_len, "Key length " .. klen .. " does not fit the packet")
        return "malformed"
    end
    local key = text(tvb, offset + HEAD_LEN + 1, klen)
    t:add(f.key, tvb(offset + HEAD_LEN + 1, klen), key)
    local voff = offset + MIN_LEN + klen
    local vlen_tvb = tvb(offset + HEAD_LEN + 1 + klen, 2)
    local vlen = vlen_tvb:le_uint()
    local vl_item = t:add_le(f.value_len, vlen_tvb)
    if MIN_LEN + klen + vlen ~= plen then
        vl_item:add_proto_expert_info(e_len, "Value length disagrees with the packet length")
        vlen = math.min(vlen, offset + plen - voff)
    end
    local summary = string.format("seq=%d key=%s", seq, key)
    if vlen > 0 then
        local value = text(tvb, voff, vlen)
        local v = t:add(f.value, tvb(voff, vlen), value)
        local items = split_items(tvb, voff, vlen)
        if items then
            v:add(f.item_count, #items)
            local shown = {}
            for _, it in ipairs(items) do
                v:add(f.item_len, tvb(it[1], 4), it[2])
                local s = it[2] > 0 and tvb(it[1] + 4, it[2]):string() or ""
                if it[2] > 0 then
                    v:add(f.item, tvb(it[1] + 4, it[2]), s)
                else
                    v:add(f.item, tvb(it[1], 4), s)
                end
                shown[#shown + 1] = s
            end
            summary = summary .. " items=[" .. table.concat(shown, ", ") .. "]"
        else
            summary = summary .. " value=" .. value
        end
    end
    if not good then summary = summary .. " [BAD CRC]" end
    t:append_text(", " .. summary)
    return summary
end

-- The first cut bytes of a packet whose head gives plen: its sync word, length and sequence.
local function dissect_cut(tvb, tree, offset, cut, plen)
    local t = tree:add(proto, tvb(offset, cut))
    t:add(f.sync, tvb(offset, SYNC_LEN))
    t:add_le(f.len, tvb(offset + 8, 2))
    local seq = tvb(offset + 12, 1):uint()
    t:add(f.seq, tvb(offset + 12, 1))
    t:add(f.cut_len, tvb(offset, cut), cut)
    t:add_proto_expert_info(e_cut,
        string.format("Packet cut short: %d of its %d bytes, then a sync word", cut, plen))
    local summary = string.format("seq=%d [CUT]", seq)
    t:append_text(", " .. summary)
    return summary
end

local function find_sync(tvb, offset)
    local len = tvb:len()
    for i = offset, len - 1 do
        if tvb(i, 1):uint() == 0xFE and (len - i < SYNC_LEN or is_sync(tvb, i)) then
            -- A partial sync word at the end may start a packet of the next segment.
            if len - i < SYNC_LEN then
                local tail = tvb(i, len - i):bytes()
                if tail == SYNC:subset(0, len - i) then return i end
            else
                return i
            end
        end
    end
    return nil
end

function proto.dissector(tvb, pinfo, tree)
    local len = tvb:len()
    local offset = 0
    local summaries = {}
    while offset < len do
        local start = find_sync(tvb, offset)
        if start == nil or start > offset then
            local stop = start or len
            local s = tree:add(proto, tvb(offset, stop - offset), "Bytes outside any packet")
            s:add(f.skipped, tvb(offset, stop - offset))
            s:add_proto_expert_info(e_skip)
            offset = stop
            if start == nil then break end
        end
        if len - offset < 12 then
            pinfo.desegment_offset = offset
            pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
            break
        end
        local plen = packet_len(tvb, offset)
        if plen == nil then
            -- A false sync word: report its bytes and search on after it.
            local s = tree:add(proto, tvb(offset, SYNC_LEN), "Sync word with a bad length field")
            s:add_proto_expert_info(e_len)
            offset = offset + SYNC_LEN
        elseif len - offset < plen then
            pinfo.desegment_offset = offset
            pinfo.desegment_len = plen - (len - offset)
            break
        else
            local cut = cut_length(tvb, offset, plen)
            if cut then
                summaries[#summaries + 1] = dissect_cut(tvb, tree, offset, cut, plen)
                offset = offset + cut
            else
                summaries[#summaries + 1] = dissect_packet(tvb, pinfo, tree, offset,
                    math.max(plen, 12))
                offset = offset + math.max(plen, 12)
            end
        end
    end
    if #summaries > 0 then
        pinfo.cols.protocol = "VerIdAzav"
        pinfo.cols.info:set(table.concat(summaries, "; "))
    end
    return len
end

-- A TCP payload that holds the whole sync word belongs to this protocol; the rest of the
-- conversation is then handed to the dissector directly.
local function has_sync(tvb)
    for i = 0, tvb:len() - SYNC_LEN do
        if tvb(i, 1):uint() == 0xFE and is_sync(tvb, i) then return true end
    end
    return false
end

local function heuristic(tvb, pinfo, tree)
    if not has_sync(tvb) then return false end
    pinfo.conversation = proto
    proto.dissector(tvb, pinfo, tree)
    return true
end

proto:register_heuristic("tcp", heuristic)

-- TCP's port table: listed in Decode As, and given the ports of the preference.
local tcp_port = DissectorTable.get("tcp.port")
tcp_port:add_for_decode_as(proto)
proto.prefs.ports = Pref.range("TCP ports", "",
    "TCP ports whose conversations are dissected as VerIdAzav packets whatever else claims them "
        .. "(a range such as 5555,9000-9010; empty: found by the sync word only)", 65535)

local claimed = ""
function proto.prefs_changed()
    if claimed ~= "" then tcp_port:remove(claimed, proto) end
    claimed = tostring(proto.prefs.ports)
    if claimed ~= "" then tcp_port:add(claimed, proto) end
end
