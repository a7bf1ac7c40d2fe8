<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>torvex</name>
    <message>
        <source>使能固件更新</source>
        <translation>Enable firmware update</translation>
    </message>
    <message>
        <source>启动固件更新</source>
        <translation>Start firmware update</translation>
    </message>
    <message>
        <source>打印开关</source>
        <translation>Print enable</translation>
    </message>
    <message>
        <source>OCP调节</source>
        <translation>OCP adjust</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>C口MOS选择（不选为PMOS，选中为NMOS）</source>
        <translation>Type-C port MOS (unchecked: PMOS, checked: NMOS)</translation>
    </message>
    <message>
        <source>线补</source>
        <translation>Cable compensation</translation>
    </message>
    <message>
        <source>不线补</source>
        <translation>None</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Hint</translation>
    </message>
    <message>
        <source>只能输入4位校验码</source>
        <translation>The checksum has 4 digits only</translation>
    </message>
    <message>
        <source>输入应在0~9或A~F之间</source>
        <translation>Enter 0~9 or A~F</translation>
    </message>
    <message>
        <source>输入应在0~9之间</source>
        <translation>Enter 0~9</translation>
    </message>
    <message>
        <source>取值范围应在0~65535</source>
        <translation>The value must be within 0~65535</translation>
    </message>
    <message>
        <source>出厂信息</source>
        <translation>Factory information</translation>
    </message>
    <message>
        <source>起始地址</source>
        <translation>Start address</translation>
    </message>
    <message>
        <source>擦除配置</source>
        <translation>Erase options</translation>
    </message>
    <message>
        <source>CHIP:%1 校准信息</source>
        <translation>CHIP:%1 calibration</translation>
    </message>
    <message>
        <source>烧录器连接</source>
        <translation>Connect programmer</translation>
    </message>
    <message>
        <source>烧录</source>
        <translation>Program</translation>
    </message>
    <message>
        <source>复位</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>频率</source>
        <translation>Frequency</translation>
    </message>
    <message>
        <source>4.5v电压</source>
        <translation>4.5v voltage</translation>
    </message>
    <message>
        <source>批号(4Byte)</source>
        <translation>Lot number (4Byte)</translation>
    </message>
    <message>
        <source>增量(4Byte)</source>
        <translation>Increment (4Byte)</translation>
    </message>
    <message>
        <source>烧录INIT</source>
        <translation>Program INIT</translation>
    </message>
    <message>
        <source>烧录BootLoader</source>
        <translation>Program BootLoader</translation>
    </message>
    <message>
        <source>烧录APP</source>
        <translation>Program APP</translation>
    </message>
    <message>
        <source>脱机烧录INIT</source>
        <translation>Offline download INIT</translation>
    </message>
    <message>
        <source>脱机烧录BootLoader</source>
        <translation>Offline download BootLoader</translation>
    </message>
    <message>
        <source>脱机烧录APP</source>
        <translation>Offline download APP</translation>
    </message>
    <message>
        <source>脱机烧录</source>
        <translation>Offline download</translation>
    </message>
    <message>
        <source>检测</source>
        <translation>Test</translation>
    </message>
    <message>
        <source>校验码</source>
        <translation>Checksum</translation>
    </message>
    <message>
        <source>固件版本号</source>
        <translation>Firmware version</translation>
    </message>
    <message>
        <source>日期</source>
        <translation>Date</translation>
    </message>
    <message>
        <source>芯片VDD电压</source>
        <translation>Chip VDD voltage</translation>
    </message>
    <message>
        <source>芯片型号</source>
        <translation>Chip model</translation>
    </message>
    <message>
        <source>检测固件版本号</source>
        <translation>Check firmware version</translation>
    </message>
    <message>
        <source>检测固件日期</source>
        <translation>Check firmware date</translation>
    </message>
    <message>
        <source>检测电压(范围:3000~5500mv)</source>
        <translation>Check voltage (range: 3000~5500mv)</translation>
    </message>
    <message>
        <source>测试器固件</source>
        <translation>Tester firmware</translation>
    </message>
    <message>
        <source>将会更新固件,是否继续</source>
        <translation>The firmware will be updated. Continue?</translation>
    </message>
    <message>
        <source>读烧录错误类型统计数据</source>
        <translation>Read programming error statistics</translation>
    </message>
    <message>
        <source>测试固件</source>
        <translation>Test firmware</translation>
    </message>
    <message>
        <source>检空片固件</source>
        <translation>Blank check firmware</translation>
    </message>
    <message>
        <source>烧录固件</source>
        <translation>Programming firmware</translation>
    </message>
    <message>
        <source>EEPROM烧录</source>
        <translation>Program EEPROM</translation>
    </message>
    <message>
        <source>EE电压写入</source>
        <translation>Write EE voltage</translation>
    </message>
    <message>
        <source>读取EEPROM</source>
        <translation>Read EEPROM</translation>
    </message>
    <message>
        <source>设置EEPROM初始化电压</source>
        <translation>EEPROM initial voltage</translation>
    </message>
    <message>
        <source>电压乘以1000</source>
        <translation>Voltage x 1000</translation>
    </message>
    <message>
        <source>设置序号</source>
        <translation>Sequence number</translation>
    </message>
    <message>
        <source>烧录设置</source>
        <translation>Programming settings</translation>
    </message>
    <message>
        <source>选择烧录固件</source>
        <translation>Firmware</translation>
    </message>
    <message>
        <source>Clock频率</source>
        <translation>Clock frequency</translation>
    </message>
    <message>
        <source>校准设置</source>
        <translation>Calibration settings</translation>
    </message>
    <message>
        <source>强制校准</source>
        <translation>Force calibration</translation>
    </message>
    <message>
        <source>重新校准高速时钟</source>
        <translation>Recalibrate the high-speed clock</translation>
    </message>
</context>
</TS>
