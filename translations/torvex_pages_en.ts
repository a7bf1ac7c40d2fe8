<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>torvex</name>
    <message>
        <location filename="../src/pages/boot_page.cpp" line="+27"/>
        <source>使能固件更新</source>
        <translation>Enable firmware update</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>启动固件更新</source>
        <translation>Start firmware update</translation>
    </message>
    <message>
        <location filename="../src/pages/config_list_page.cpp" line="+55"/>
        <source>打印开关</source>
        <translation>Print enable</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>OCP调节</source>
        <translation>OCP adjust</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>关闭</source>
        <translation>Off</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>C口MOS选择（不选为PMOS，选中为NMOS）</source>
        <translation>Type-C port MOS (unchecked: PMOS, checked: NMOS)</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>线补</source>
        <translation>Cable compensation</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>不线补</source>
        <translation>None</translation>
    </message>
    <message>
        <location filename="../src/pages/hex_edit.h" line="+22"/>
        <source>提示</source>
        <translation>Hint</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>只能输入4位校验码</source>
        <translation>The checksum has 4 digits only</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>输入应在0~9或A~F之间</source>
        <translation>Enter 0~9 or A~F</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>输入应在0~9之间</source>
        <translation>Enter 0~9</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>取值范围应在0~65535</source>
        <translation>The value must be within 0~65535</translation>
    </message>
    <message>
        <location filename="../src/pages/init_config_page.cpp" line="+36"/>
        <source>出厂信息</source>
        <translation>Factory information</translation>
    </message>
    <message>
        <location line="+22"/>
        <source>起始地址</source>
        <translation>Start address</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>擦除配置</source>
        <translation>Erase options</translation>
    </message>
    <message>
        <location filename="../src/pages/isp_page.cpp" line="+29"/>
        <source>CHIP:%1 校准信息</source>
        <translation>CHIP:%1 calibration</translation>
    </message>
    <message>
        <location line="+46"/>
        <source>烧录器连接</source>
        <translation>Connect programmer</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>烧录</source>
        <translation>Program</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>复位</source>
        <translation>Reset</translation>
    </message>
    <message>
        <location line="+20"/>
        <source>频率</source>
        <translation>Frequency</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>4.5v电压</source>
        <translation>4.5v voltage</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>批号(4Byte)</source>
        <translation>Lot number (4Byte)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>增量(4Byte)</source>
        <translation>Increment (4Byte)</translation>
    </message>
    <message>
        <location filename="../src/pages/offline_pages.cpp" line="+20"/>
        <source>烧录INIT</source>
        <translation>Program INIT</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>烧录BootLoader</source>
        <translation>Program BootLoader</translation>
    </message>
    <message>
        <location line="+1"/>
        <location line="+68"/>
        <source>烧录APP</source>
        <translation>Program APP</translation>
    </message>
    <message>
        <location line="-67"/>
        <source>脱机烧录INIT</source>
        <translation>Offline download INIT</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>脱机烧录BootLoader</source>
        <translation>Offline download BootLoader</translation>
    </message>
    <message>
        <location line="+1"/>
        <location line="+66"/>
        <source>脱机烧录APP</source>
        <translation>Offline download APP</translation>
    </message>
    <message>
        <location line="-47"/>
        <source>脱机烧录</source>
        <translation>Offline download</translation>
    </message>
    <message>
        <location filename="../src/pages/qc_pages.cpp" line="+50"/>
        <source>检测</source>
        <translation>Test</translation>
    </message>
    <message>
        <location line="+4"/>
        <location line="+116"/>
        <source>校验码</source>
        <translation>Checksum</translation>
    </message>
    <message>
        <location line="-115"/>
        <source>固件版本号</source>
        <translation>Firmware version</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>日期</source>
        <translation>Date</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>芯片VDD电压</source>
        <translation>Chip VDD voltage</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>芯片型号</source>
        <translation>Chip model</translation>
    </message>
    <message>
        <location line="+89"/>
        <source>检测固件版本号</source>
        <translation>Check firmware version</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>检测固件日期</source>
        <translation>Check firmware date</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>检测电压(范围:3000~5500mv)</source>
        <translation>Check voltage (range: 3000~5500mv)</translation>
    </message>
    <message>
        <location line="+17"/>
        <source>测试器固件</source>
        <translation>Tester firmware</translation>
    </message>
    <message>
        <location line="+29"/>
        <source>将会更新固件,是否继续</source>
        <translation>The firmware will be updated. Continue?</translation>
    </message>
    <message>
        <location line="+21"/>
        <source>读烧录错误类型统计数据</source>
        <translation>Read programming error statistics</translation>
    </message>
    <message>
        <location filename="../src/pages/settings_page.cpp" line="+27"/>
        <source>测试固件</source>
        <translation>Test firmware</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>检空片固件</source>
        <translation>Blank check firmware</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>烧录固件</source>
        <translation>Programming firmware</translation>
    </message>
    <message>
        <location line="+31"/>
        <source>EEPROM烧录</source>
        <translation>Program EEPROM</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>EE电压写入</source>
        <translation>Write EE voltage</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>读取EEPROM</source>
        <translation>Read EEPROM</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>设置EEPROM初始化电压</source>
        <translation>EEPROM initial voltage</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>电压乘以1000</source>
        <translation>Voltage x 1000</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>设置序号</source>
        <translation>Sequence number</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>烧录设置</source>
        <translation>Programming settings</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>选择烧录固件</source>
        <translation>Firmware</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Clock频率</source>
        <translation>Clock frequency</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>校准设置</source>
        <translation>Calibration settings</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>强制校准</source>
        <translation>Force calibration</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>重新校准高速时钟</source>
        <translation>Recalibrate the high-speed clock</translation>
    </message>
</context>
</TS>
