#!/usr/bin/python3
"""A Klipper printer behind Moonraker's HTTP API, running one job over time.

    /usr/bin/python3 lab/sims/moonraker.py --address A [options]

Serves on port 7125 (--port):
  GET /server/info                   moonraker_version, klippy_connected, klippy_state
  GET /printer/info                  Klipper's state, hostname, software version
  GET /printer/gcode/help            G-code commands with help texts
  GET /printer/objects/list          the printer's object names
  GET /printer/objects/query?...     only the objects and fields asked for
                                     ("name" for all fields, "name=a,b" for some);
                                     unknown objects come back empty
  GET /server/files/metadata?filename=F   slicer metadata (estimated_time, layer_count)
  GET /server/files/config/printer.cfg    printer.cfg with "# Manufacturer:" and
                                          "# Model:" lines; honours Range (206)

Options (besides those of simhttp: --variant, --stop-after, --api-key, ...):
  --brand B / --model M    metadata lines of printer.cfg ("" leaves a line out)
  --cfg-line TEXT          extra line appended to printer.cfg (repeatable)
  --hostname H             the host name Klipper reports
  --file F                 the job's file path under gcodes/ (default
                           "lab/lab_cube_0.2mm_PLA.gcode")
  --tools N                extruder, extruder1, ... (1 to 12); with N > 1 the printer
                           also has print_task_config (per-tool filament arrays) and
                           each extruder reports "state" and "active_pin"
  --material-box           a material box: "box" with units T1 (CFS, connected) and
                           T2 (disconnected), "filament_rack" and
                           "filament_switch_sensor filament_sensor"
  --light led|pin|none     chamber light "led chamber_light" (color_data, default) or
                           "output_pin chamber_light" (value); on while a job runs
  --klippy-state S         Klipper's state in /server/info, /printer/info and the
                           "webhooks" object (default ready; e.g. startup, shutdown)
  --pause-at S             the printer falls silent for a while and then answers
                           again: the first request S seconds or more after the start
                           and every request that arrives in the --pause-seconds (5)
                           after it are accepted but never answered (the client gives
                           up); later requests are answered as before
  job timeline: --start-after, --heat-seconds, --job-seconds, --layers, --finish,
                --tool-change-layers (see simhttp.add_job_arguments)

With --api-key every request without that X-Api-Key is answered 401, except
the paths named by --keyless-path (repeatable, e.g. /server/info: a printer
that still introduces itself to a client without the key). The
--variant-scope status setting spoils only /printer/objects/query.
"""

import sys

sys.dont_write_bytecode = True

import argparse  # noqa: E402
import os  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402

import simhttp  # noqa: E402
from simhttp import Reply, json_reply  # noqa: E402

MOONRAKER_VERSION = "v0.9.3-12-g5836eab"
KLIPPER_VERSION = "v0.12.0-396-g2d0c4a46"
GCODES_DIR = "/home/lab/printer_data/gcodes"

# Colours and materials of the material box, in the printer's own notation:
# material codes as digit texts, colours as "0RRGGBB".
BOX_UNITS = {
    "T1": {"state": "connect", "type": "CFS", "material_type": ["1001", "3", "0", "000"],
           "color_value": ["0FF8000", "#0A0A0A", "0000000", "0000000"], "remain_len": [82, 40, 0, 0]},
    "T2": {"state": "disconnect", "type": "CFS", "material_type": ["0", "0", "0", "0"],
           "color_value": ["0000000", "0000000", "0000000", "0000000"], "remain_len": [0, 0, 0, 0]},
    "T3": {"state": "disconnect", "type": "-1", "material_type": [], "color_value": []},
    "T4": {"state": "disconnect", "type": "-1", "material_type": [], "color_value": []},
}
TASK_FILAMENTS = [("PLA", "FF8000FF"), ("PETG", "1E90FFFF"), ("NONE", ""), ("ABS", "#FFFFFF")]


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Klipper/Moonraker printer simulator")
    simhttp.add_common_arguments(parser, default_port=7125)
    simhttp.add_job_arguments(parser)
    parser.add_argument("--brand", default="Voron Design")
    parser.add_argument("--model", default="Voron 2.4 R2")
    parser.add_argument("--cfg-line", action="append", default=[])
    parser.add_argument("--hostname", default="voron-lab")
    parser.add_argument("--file", default="lab/lab_cube_0.2mm_PLA.gcode")
    parser.add_argument("--tools", type=int, default=1)
    parser.add_argument("--material-box", action="store_true")
    parser.add_argument("--light", choices=("led", "pin", "none"), default="led")
    parser.add_argument("--klippy-state", default="ready")
    parser.add_argument("--keyless-path", action="append", default=[],
                        help="a path answered without the API key (repeatable)")
    parser.add_argument("--pause-at", type=float, default=None,
                        help="fall silent at the first request this many seconds after the start")
    parser.add_argument("--pause-seconds", type=float, default=5.0, help="how long the silence lasts (5)")
    options = parser.parse_args(argv)
    if not 1 <= options.tools <= 12:
        parser.error("--tools must be 1 to 12")
    return options


def extruder_names(tools):
    return ["extruder"] + ["extruder%d" % i for i in range(1, tools)]


def light_object(options):
    return {"led": "led chamber_light", "pin": "output_pin chamber_light"}.get(options.light)


def object_names(options):
    names = ["webhooks", "configfile", "mcu", "gcode_move", "print_stats", "virtual_sdcard", "pause_resume",
             "display_status", "exclude_object", "idle_timeout", "heaters", "heater_bed"]
    names += extruder_names(options.tools)
    names += ["toolhead", "motion_report", "fan", "heater_fan hotend_fan", "controller_fan mcu_fan",
              "temperature_sensor chamber", "temperature_sensor mcu_temp", "system_stats", "bed_mesh",
              "probe", "stepper_enable", "query_endstops", "gcode_macro PRINT_START", "gcode_macro PRINT_END"]
    if options.tools > 1:
        names.append("print_task_config")
    if options.material_box:
        names += ["box", "filament_rack", "filament_switch_sensor filament_sensor"]
    light = light_object(options)
    if light:
        names.append(light)
    return names


def printer_cfg(options):
    lines = ["# This file was generated for the printer lab.", "#"]
    if options.brand:
        lines.append("# Manufacturer: %s" % options.brand)
    if options.model:
        lines.append("# Model: %s" % options.model)
    lines += ["", "[include mainsail.cfg]", "", "[mcu]",
              "serial: /dev/serial/by-id/usb-Klipper_stm32f446xx_lab-if00", "", "[printer]",
              "kinematics: corexy", "max_velocity: 300", "max_accel: 3000", "max_z_velocity: 15", ""]
    for index, name in enumerate(extruder_names(options.tools)):
        lines += ["[%s]" % name, "step_pin: PF%d" % index, "nozzle_diameter: 0.400",
                  "filament_diameter: 1.750", "heater_pin: PA%d" % index, "sensor_type: Generic 3950",
                  "min_temp: 0", "max_temp: 300", ""]
    lines += ["[heater_bed]", "heater_pin: PA1", "sensor_type: Generic 3950", "max_temp: 120", "",
              "[temperature_sensor chamber]", "sensor_type: Generic 3950", "sensor_pin: PF4", ""]
    if options.light == "led":
        lines += ["[led chamber_light]", "white_pin: PB3", "initial_WHITE: 1.0", ""]
    elif options.light == "pin":
        lines += ["[output_pin chamber_light]", "pin: PB3", "pwm: true", "value: 1", ""]
    lines += ["[fan]", "pin: PA8", "", "[bed_mesh]", "mesh_min: 10, 10", "mesh_max: 290, 290", ""]
    lines += options.cfg_line
    return "\n".join(lines) + "\n"


class MoonrakerPrinter:
    """The printer's objects at any moment, derived from the job timeline."""

    def __init__(self, options):
        self.options = options
        self.timeline = simhttp.JobTimeline(options, tools=options.tools)
        self.names = object_names(options)
        self.file_size = 4_812_733

    def file_metadata(self):
        sample = self.timeline.sample()
        return {
            "size": self.file_size, "modified": self.timeline.wall_origin - 3600.0,
            "uuid": "7d1c6c5e-2f0e-4a8e-9a57-5c3f0b1d2a10", "slicer": "OrcaSlicer", "slicer_version": "2.1.1",
            "gcode_start_byte": 36517, "gcode_end_byte": 4790035,
            "layer_count": self.timeline.layers, "object_height": round(self.timeline.layers * 0.2, 2),
            "estimated_time": int(self.timeline.job_seconds), "nozzle_diameter": 0.4, "layer_height": 0.2,
            "first_layer_height": 0.2, "first_layer_extr_temp": 215.0, "first_layer_bed_temp": 60.0,
            "filament_name": "Generic PLA", "filament_type": "PLA", "filament_total": 5321.7,
            "filament_weight_total": 15.87,
            "thumbnails": [{"width": 32, "height": 32, "size": 2143,
                            "relative_path": ".thumbs/%s-32x32.png" % os.path.splitext(
                                os.path.basename(self.options.file))[0]}],
            "print_start_time": sample.loaded_at or None, "job_id": "000001" if sample.has_job else None,
            "filename": self.options.file,
        }

    def statuses(self):
        options, s = self.options, self.timeline.sample()
        state = {"idle": "standby", "preparing": "printing", "printing": "printing"}.get(s.stage, s.outcome)
        fan = 1.0 if s.stage == "printing" and s.layer > 2 else 0.0
        position = [s.x, s.y, s.z, round(s.print_seconds * 2.1, 3)]
        velocity = 150.0 if s.stage == "printing" else 0.0
        active_tool = extruder_names(options.tools)[s.tool]
        light_on = s.active
        status = {
            "webhooks": {"state": options.klippy_state, "state_message": "Printer is ready"
                         if options.klippy_state == "ready" else "Klipper is not ready"},
            "configfile": {"save_config_pending": False, "save_config_pending_items": {}, "warnings": []},
            "mcu": {"mcu_version": KLIPPER_VERSION, "mcu_build_versions": "gcc: (15:12.2.rel1-1) 12.2.1",
                    "last_stats": {"mcu_awake": 0.004, "mcu_task_avg": 1.2e-05, "freq": 180000000}},
            "print_stats": {
                "filename": options.file if s.has_job else "",
                "total_duration": round(s.total_seconds, 3) if s.has_job else 0.0,
                "print_duration": round(s.print_seconds, 3), "filament_used": round(s.print_seconds * 2.1, 3),
                "state": state, "message": "Lab failure: heater extruder not heating at expected rate"
                if state == "error" else "",
                "info": {"total_layer": s.layers if s.has_job else None,
                         "current_layer": s.layer if s.has_job else None},
            },
            "virtual_sdcard": {
                "file_path": "%s/%s" % (GCODES_DIR, options.file) if s.has_job else None,
                "progress": round(s.progress, 4), "is_active": s.stage == "printing",
                "file_position": int(self.file_size * s.progress), "file_size": self.file_size if s.has_job else 0,
            },
            "pause_resume": {"is_paused": False},
            "display_status": {"progress": round(s.progress, 4), "message": None},
            "exclude_object": {"objects": [], "excluded_objects": [], "current_object": None},
            "idle_timeout": {"state": "Printing" if s.active else "Ready" if s.homed else "Idle",
                             "printing_time": round(s.total_seconds, 3) if s.active else 0.0},
            "heaters": {"available_heaters": ["heater_bed"] + extruder_names(options.tools),
                        "available_sensors": ["heater_bed"] + extruder_names(options.tools)
                        + ["temperature_sensor chamber", "temperature_sensor mcu_temp"],
                        "available_monitors": []},
            "heater_bed": {"temperature": s.bed_c, "target": s.bed_target_c,
                           "power": 0.45 if s.bed_target_c else 0.0},
            "toolhead": {
                "homed_axes": "xyz" if s.homed else "", "axis_minimum": [0.0, 0.0, -2.0, 0.0],
                "axis_maximum": [300.0, 300.0, 280.0, 0.0], "print_time": round(s.total_seconds, 3),
                "stalls": 0, "estimated_print_time": round(s.total_seconds, 3), "extruder": active_tool,
                "position": position, "max_velocity": 300.0, "max_accel": 3000.0,
                "minimum_cruise_ratio": 0.5, "square_corner_velocity": 5.0,
            },
            "gcode_move": {"speed_factor": 1.0, "speed": 9000.0, "extrude_factor": 1.0,
                           "absolute_coordinates": True, "absolute_extrude": True,
                           "homing_origin": [0.0, 0.0, 0.0, 0.0], "position": position,
                           "gcode_position": position},
            "motion_report": {"live_position": position, "live_velocity": velocity,
                              "live_extruder_velocity": 2.4 if velocity else 0.0,
                              "steppers": ["extruder", "stepper_x", "stepper_y", "stepper_z"],
                              "trapq": ["extruder", "toolhead"]},
            "fan": {"speed": fan, "rpm": None},
            "heater_fan hotend_fan": {"speed": 1.0 if s.nozzle_c > 50 else 0.0, "rpm": None},
            "controller_fan mcu_fan": {"speed": 1.0 if s.active else 0.0, "rpm": None},
            "temperature_sensor chamber": {"temperature": s.chamber_c, "measured_min_temp": 24.1,
                                           "measured_max_temp": 41.3},
            "temperature_sensor mcu_temp": {"temperature": 44.2, "measured_min_temp": 38.0,
                                            "measured_max_temp": 51.0},
            "system_stats": {"sysload": 0.31, "cputime": round(s.total_seconds, 1),
                             "memavail": 512000},
            "bed_mesh": {"profile_name": "default", "mesh_min": [10.0, 10.0], "mesh_max": [290.0, 290.0],
                         "probed_matrix": [[0.01, -0.02], [0.03, 0.0]], "mesh_matrix": [[0.01, -0.02], [0.03, 0.0]],
                         "profiles": {"default": {"points": [[0.01, -0.02], [0.03, 0.0]]}}},
            "probe": {"name": "probe", "last_query": False, "last_z_result": 0.0},
            "stepper_enable": {"steppers": {"stepper_x": s.homed, "stepper_y": s.homed, "stepper_z": s.homed,
                                            "extruder": s.homed}},
            "query_endstops": {"last_query": {}},
            "gcode_macro PRINT_START": {}, "gcode_macro PRINT_END": {},
        }
        for index, name in enumerate(extruder_names(options.tools)):
            active = index == s.tool
            target = s.nozzle_target_c if active else 0.0
            temperature = s.nozzle_c if active or options.tools == 1 else round(simhttp.AMBIENT_C + index * 0.3, 2)
            extruder = {"temperature": temperature, "target": target, "power": 0.38 if target else 0.0,
                        "can_extrude": temperature > 170, "pressure_advance": 0.04, "smooth_time": 0.04,
                        "motion_queue": None}
            if options.tools > 1:
                extruder["state"] = "ACTIVATE" if active else "PARKED"
                extruder["active_pin"] = active
            status[name] = extruder
        if options.tools > 1:
            filaments = [TASK_FILAMENTS[i % len(TASK_FILAMENTS)] for i in range(options.tools)]
            status["print_task_config"] = {
                "filament_type": [kind for kind, _ in filaments],
                "filament_color_rgba": [colour for _, colour in filaments],
                "filament_exist": [kind != "NONE" for kind, _ in filaments],
                "filament_vendor": ["Lab" for _ in filaments],
            }
        if options.material_box:
            status["box"] = {"enable": 1, "state": "connect", **BOX_UNITS}
            status["filament_rack"] = {"material_type": "1", "color_value": "0FFFFFF", "remain_len": 120}
            status["filament_switch_sensor filament_sensor"] = {"filament_detected": True, "enabled": True}
        if options.light == "led":
            status["led chamber_light"] = {"color_data": [[0.0, 0.0, 0.0, 1.0 if light_on else 0.0]]}
        elif options.light == "pin":
            status["output_pin chamber_light"] = {"value": 1.0 if light_on else 0.0}
        return status


class Pause:
    """--pause-at: one stretch of silence that begins with a request."""

    def __init__(self):
        self.lock = threading.Lock()
        self.until = None  # monotonic end of the silence, once it began

    def silent(self, server):
        options = server.options
        if options.pause_at is None:
            return False
        with self.lock:
            now = time.monotonic()
            if self.until is None and server.uptime() >= options.pause_at:
                self.until = now + max(0.0, options.pause_seconds)
                if options.verbose:
                    simhttp.log("silent for %.1f s from %.1f s" % (options.pause_seconds, server.uptime()))
            return self.until is not None and now < self.until


class MoonrakerHandler(simhttp.SimHandler):
    server_header = "TornadoServer/6.4"
    printer: MoonrakerPrinter = None
    pause = Pause()

    def do_GET(self):
        if self.pause.silent(self.server):
            self._hang()  # the client gives up; this thread sleeps on unseen
        super().do_GET()

    def error(self, code, message):
        return json_reply({"error": {"code": code, "message": message, "traceback": ""}}, status=code)

    def not_found(self):
        return self.error(404, "Not Found")

    def route(self, path, query):
        if path not in self.server.options.keyless_path and not self.authorised():
            return self.error(401, "Unauthorized")
        options, printer = self.server.options, self.printer
        ready = options.klippy_state == "ready"
        if path == "/server/info":
            return json_reply({"result": {
                "klippy_connected": True, "klippy_state": options.klippy_state,
                "components": ["database", "file_manager", "klippy_apis", "machine", "data_store", "shell_command",
                               "proc_stats", "job_state", "job_queue", "http_client", "announcements",
                               "webcam", "extensions", "update_manager", "history", "octoprint_compat"],
                "failed_components": [], "registered_directories": ["config", "logs", "gcodes", "config_examples",
                                                                    "docs"],
                "warnings": [], "websocket_count": 0, "moonraker_version": MOONRAKER_VERSION,
                "missing_klippy_requirements": [], "api_version": [1, 5, 0], "api_version_string": "1.5.0"}})
        if path == "/printer/info":
            return json_reply({"result": {
                "state": options.klippy_state, "state_message": "Printer is ready" if ready else "Startup",
                "hostname": options.hostname, "klipper_path": "/home/lab/klipper",
                "python_path": "/home/lab/klippy-env/bin/python", "process_id": 1234, "user_id": 1000,
                "group_id": 1000, "log_file": "/home/lab/printer_data/logs/klippy.log",
                "config_file": "/home/lab/printer_data/config/printer.cfg",
                "software_version": KLIPPER_VERSION, "cpu_info": "4 core ARMv7 Processor rev 4 (v7l)",
                "app": "Klipper"}})
        if path == "/printer/gcode/help":
            return json_reply({"result": {
                "G28": "Home the printer's axes", "SET_LED": "Set the color of an LED",
                "SET_PIN": "Set the value of an output pin", "SET_FAN_SPEED": "Set the speed of a fan",
                "PRINT_START": "G-Code macro", "PRINT_END": "G-Code macro", "RESTART": "Reload config file"}})
        if path == "/printer/objects/list":
            return json_reply({"result": {"objects": printer.names}})
        if path == "/printer/objects/query":
            return self.query(query)
        if path == "/server/files/metadata":
            wanted = dict(query).get("filename", "")
            if wanted != options.file:
                return self.error(404, "Metadata not available for <%s>" % wanted)
            return json_reply({"result": printer.file_metadata()})
        if path == "/server/files/config/printer.cfg":
            return Reply(body=printer_cfg(options).encode(), content_type="application/octet-stream",
                         headers=[("Content-Disposition", 'attachment; filename="printer.cfg"')], ranges=True)
        return self.not_found()

    def query(self, query):
        statuses = self.printer.statuses()
        answer = {}
        for name, fields in query:
            status = statuses.get(name, {}) if name in self.printer.names else {}
            if fields:
                wanted = [field for field in fields.split(",") if field]
                answer[name] = {field: status[field] for field in wanted if field in status}
            else:
                answer[name] = status
        return json_reply({"result": {"eventtime": round(time.monotonic(), 6), "status": answer}}, polled=True)


if __name__ == "__main__":
    sys.exit(simhttp.run(parse_arguments(sys.argv[1:]), MoonrakerHandler, MoonrakerPrinter))
