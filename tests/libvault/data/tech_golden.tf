// Technology file for goldlib
//
//		Name	Purpose			strmout		strmin	RGBA				sel?	vis?	fillstyle	linestyle	valid?	masknum
LAYER	m1	drawing			31:0,131:0		31:0	(0,0,255,128)		t		t		dots		thin		t		1 ;
LAYER	via1	drawing			0:0		0:0	(255,0,0,255)		t		f		empty		plain		f		0 ;
LAYER	m2	drawing			33:2		33:2	(0,255,0,255)		t		t		full		plain		t		0 ;
LAYER	m3	drawing			0:0		0:0	(10,20,30,40)		f		t		full		plain		t		0 ;
//
// Manufacturing Grid.
//
MFGGRID 0.005000 ;
USEMINSPACING OBS ON ;
//
// Layer height / thickness.
//
METLYR m1 drawing HEIGHT 1.0000 THICKNESS 0.3000 EPSILON 3.9000 ;
VIALYR via1 drawing HEIGHT 1.3000 THICKNESS 0.4000 EPSILON 4.2000 ;
//
// Device map table.
//
MAP nmos TO nch n1 ;
//
// Layer function.
//
FUNCTION m1		drawing		ROUTING ;
FUNCTION via1		drawing		CUT ;
FUNCTION m2		drawing		ROUTING ;
FUNCTION m3		drawing		ROUTING ;
FUNCTION L4		drawing		MASTERSLICE ;
//
// Layer routing direction.
//
ROUTINGDIR m1		drawing		HORIZONTAL ;
ROUTINGDIR m2		drawing	VERTICAL ;
ROUTINGDIR m3		drawing	NONE ;
//
// Layer Pitch.
//
PITCH	m1		drawing		0.4000 ;
PITCH	m2		drawing		0.5000 ;
PITCH	m3		drawing		0.0000 ;
//
// Layer Offset.
//
OFFSET	m1		drawing		0.2000 ;
OFFSET	m2		drawing		0.0000 ;
OFFSET	m3		drawing		0.0000 ;
//
// Layer Connections.
//
CONNECT m1 drawing BY via1 drawing TO m2 drawing ;
CONNECT m2 drawing TO m3 drawing ;
//
// Spacing rules.
//
MINWIDTH	m1		drawing		0.1200 ;
MINSPACE	m1		drawing		0.1400 ;
MINAREA 	m1		drawing		0.0100 ;
MINEOLSPACE	m1		drawing		0.1500 0.1200 0.0500 ;
MINSPACE	m1		drawing		m2		drawing		0.1500 ;
MINENC	m1		drawing		via1		drawing		0.0500 ;
MINEXT	m1		drawing		via1		drawing		0.0100 ;
MINSPACETABLE	m2		drawing
	PARALLELRUNLENGTH 0.0000 1.0000
	WIDTH 0.0000 0.1000 0.1200
	WIDTH 0.5000 0.1500 0.2000 ;
MINSPACE	m2		drawing		unknown		unknown		0.3000 ;
MINOVLP	m2		drawing		via1		drawing		0.0200 ;
MINDIAGWIDTH	m3		drawing		0.2000 ;
MINDIAGSPACE	m3		drawing		0.2500 ;
MINHOLEAREA 	m3		drawing		2.0000 ;
//
// Via rules.
//
VIA V12
	m1 drawing -0.1000 -0.1000 0.1000 0.1000
	via1 drawing -0.0500 -0.0500 0.0500 0.0500
	m2 drawing -0.1200 -0.0800 0.1200 0.0800
;
//
// MultiPartPath rules.
//
MPP guard LAYER m1 drawing WIDTH 0.5000 BEGEXT 0.0100 ENDEXT 0.0200 ;
MPP guard LAYER via1 drawing WIDTH 0.1000 BEGEXT 0.0000 ENDEXT 0.0000 SPACE 0.2000 LENGTH 0.1000 OFFSET -0.3000 ;
MPP guard LAYER m3 drawing WIDTH 0.2000 BEGEXT 0.0000 ENDEXT 0.0000 OFFSET 0.2500 ;
//
// Line Styles.
//
//   Name  Width  Style
LINE	dashy	2	CUSTOM 1 1 1 0 0 1 0 0 0 0 ;
LINE	thin	0	SOLID ;
//
// Stipple Patterns.
//
//  Name  Type  Fill pattern
STIPPLE	dots	STIPPLE
			1 0 0 0 
			0 0 0 0 
			0 0 1 0 
			0 0 0 0 
			 ;
STIPPLE	full	SOLID ;
